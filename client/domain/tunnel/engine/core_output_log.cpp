/*
 * Manages the core's output file under `directory_`. beginRun rotates the current file into a
 * single backup before a run, keepWithinLimit empties the file once it passes `sizeLimit_`, and
 * fatalReason hands only the file's tail to core_output::fatalReason.
 */
#include "tunnel/engine/core_output_log.h"

#include <QFile>

#include "core_output.h"

CoreOutputLog::CoreOutputLog(QString directory, qint64 sizeLimit)
    : directory_(std::move(directory)), sizeLimit_(sizeLimit) {}

QString CoreOutputLog::path() const {
    return directory_ + QStringLiteral("/sing-box.log");
}

QString CoreOutputLog::beginRun() const {
    const QString current = path();
    const QString previous = current + QStringLiteral(".1");
    if (QFile::exists(current)) {
        // The old backup is removed first because QFile::rename does not overwrite an existing
        // file; neither result is checked.
        QFile::remove(previous);
        QFile::rename(current, previous);
    }
    return current;
}

void CoreOutputLog::keepWithinLimit() const {
    QFile file(path());
    // A missing file has size 0, so it is never created here.
    if (file.size() > sizeLimit_) file.resize(0);
}

std::optional<QString> CoreOutputLog::fatalReason() const {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    constexpr auto tail = static_cast<qint64>(core_output::tailLength);
    if (file.size() > tail) file.seek(file.size() - tail);
    const QByteArray output = file.readAll();
    const auto reason = core_output::fatalReason(std::string_view(output.constData(), output.size()));
    if (!reason) return std::nullopt;
    return QString::fromStdString(*reason);
}
