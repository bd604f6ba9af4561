#include "tunnel/process_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>

ProcessWatch::ProcessWatch(qint64 pid, QObject* parent) : QObject(parent), pid_(pid) {
    if (pid > 0) handle_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (handle_ < 0) {
        ended_.finish();
        return;
    }
    // Readable at once when the process has ended before the watch began.
    pollfd check{handle_, POLLIN, 0};
    if (::poll(&check, 1, 0) == 1) {
        _markEnded();
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(handle_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        // The notifier may not be deleted inside its own signal: it is only disabled here.
        notifier_->setEnabled(false);
        _markEnded();
    });
}

ProcessWatch::~ProcessWatch() {
    notifier_.reset();
    if (handle_ >= 0) ::close(handle_);
}

std::shared_ptr<ProcessWatch> ProcessWatch::open(qint64 pid) {
    return {new ProcessWatch(pid), [](ProcessWatch* watch) { watch->deleteLater(); }};
}

void ProcessWatch::_markEnded() {
    if (ended_.isDone()) return;
    ended_.finish();
    emit ended();
}

QCoro::Task<bool> ProcessWatch::waitForEnd(std::optional<std::chrono::milliseconds> limit) {
    co_return co_await ended_.wait(limit);
}

bool ProcessWatch::sendSignal(int signal) {
    if (hasEnded() || handle_ < 0) return false;
    return ::syscall(SYS_pidfd_send_signal, handle_, signal, nullptr, 0) == 0;
}

std::optional<QString> processStartTime(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid < 1 || !stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold spaces; the fields after its closing parenthesis are plain.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).simplified().split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    return QString::fromLatin1(fields[19]);
}
