#include "tunnel/user_core_protocol_probe.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <string_view>

#include "core/app_error.h"
#include "core/completion.h"
#include "core/log_categories.h"
#include "core_output.h"
#include "nodes/outbound_check.h"
#include "tunnel/engine/controller_session.h"
#include "tunnel/engine/generation.h"
#include "tunnel/outbound_delay_probe.h"
#include "tunnel/singbox_config_builder.h"

namespace {

DesktopVpnEngineOptions controllerOptions(const UserCoreProbeOptions& options) {
    DesktopVpnEngineOptions controller;
    // Port 0: any free loopback port, never the tunnel's own.
    controller.controllerUrl = QUrl(QStringLiteral("http://127.0.0.1:0"));
    controller.delayTestUrl = options.delayTestUrl;
    controller.delayTestLimit = options.delayTestLimit;
    return controller;
}

}  // namespace

// One run of the core: the process, its controller and the end of what it wrote. A child of the probe, so
// that a probe destroyed during a test takes the core down with it.
class UserCoreProtocolProbe::CoreRun : public QObject {
public:
    CoreRun(const UserCoreProbeOptions& options, QObject* parent)
        : QObject(parent), session(controllerOptions(options), [] { return true; }) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // Nothing in the document makes the core write a file; a directory the user cannot write to
        // keeps it that way.
        process_.setWorkingDirectory(QDir::rootPath());
        connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { keepOutput(); });
    }

    ~CoreRun() override {
        // No signal of the dying process may resume a test that is waiting for it.
        process_.disconnect();
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(1000);
        }
    }

    // Starts the core on `document` and waits until its controller answers. False when the core could not
    // be started, ended, or did not answer within the controller's readiness budget.
    QCoro::Task<bool> start(QString executable, QString document) {
        process_.start(executable, {QStringLiteral("run"), QStringLiteral("-c"), QStringLiteral("stdin")});
        process_.write(document.toUtf8());
        process_.closeWriteChannel();
        const std::function<QCoro::Task<bool>()> processExited = [this] { return hasExited(); };
        co_return co_await session.waitForClashApi(generation_.current(), processExited);
    }

    // Why the core did not come up: the reason of its FATAL line, or what the system said.
    QString failure() {
        if (process_.error() == QProcess::FailedToStart)
            return QStringLiteral("cannot start %1: %2").arg(process_.program(), process_.errorString());
        keepOutput();
        const auto reason =
            core_output::fatalReason(std::string_view(output_.constData(), size_t(output_.size())));
        if (reason)
            return QStringLiteral("sing-box refused the test document: %1")
                .arg(QString::fromStdString(*reason));
        if (process_.state() == QProcess::NotRunning)
            return QStringLiteral("sing-box ended with code %1").arg(process_.exitCode());
        return QStringLiteral("the controller of sing-box did not answer");
    }

    qint64 pid() const { return process_.processId(); }

    // The termination signal, then the kill signal once `grace` has passed.
    QCoro::Task<void> stop(std::chrono::milliseconds grace) {
        if (process_.state() == QProcess::NotRunning) co_return;
        // Limits in named variables: GCC 12 mishandles a temporary converted into a coroutine's argument.
        const std::optional<std::chrono::milliseconds> termLimit = grace, killLimit = std::chrono::seconds(1);
        Completion ended;
        connect(&process_, &QProcess::finished, &ended, &Completion::finish);
        process_.terminate();
        if (co_await ended.wait(termLimit)) co_return;
        process_.kill();
        co_await ended.wait(killLimit);
    }

    ControllerSession session;

private:
    QCoro::Task<bool> hasExited() { co_return process_.state() == QProcess::NotRunning; }

    void keepOutput() {
        output_ += process_.readAllStandardOutput();
        const auto tail = static_cast<qsizetype>(core_output::tailLength);
        if (output_.size() > tail) output_.remove(0, output_.size() - tail);
    }

    QProcess process_;
    QByteArray output_;
    Generation generation_;
};

UserCoreProtocolProbe::UserCoreProtocolProbe(CoreLocator locateCore, UserCoreProbeOptions options,
                                             QObject* parent)
    : QObject(parent), locateCore_(std::move(locateCore)), options_(std::move(options)) {}

UserCoreProtocolProbe::~UserCoreProtocolProbe() = default;

QCoro::Task<void> UserCoreProtocolProbe::test(QList<ServerNode> nodes, ProtocolResultHandler onResult) {
    QList<OutboundDelayTarget> targets;
    for (const ServerNode& node : nodes)
        if (!outboundProblem(node)) targets.append({node.id, SingboxConfigBuilder::nodeTag(node.id)});
    if (targets.isEmpty()) co_return;
    const std::optional<QString> executable = locateCore_ ? locateCore_() : std::nullopt;
    if (!executable) {
        reportFallback(QStringLiteral("no sing-box executable found"));
        co_return;
    }

    const QPointer<CoreRun> run = new CoreRun(options_, this);
    QString document;
    try {
        document = run->session.claimController(SingboxConfigBuilder::buildOutboundTest(nodes));
    } catch (const std::exception& error) {
        reportFallback(AppError::textOf(error));
        delete run;
        co_return;
    }
    const bool ready = co_await run->start(*executable, std::move(document));
    if (!run) co_return;  // the probe went meanwhile, and the core with it
    if (!ready) {
        reportFallback(run->failure());
        co_await run->stop(options_.stopGrace);
        delete run;
        co_return;
    }
    qCInfo(lcNodes).noquote() << QStringLiteral(
                                     "[Sub] Testing %1 servers through their protocols (sing-box PID %2)")
                                     .arg(QString::number(targets.size()), QString::number(run->pid()));
    // Called only while the run lives: a run destroyed with the probe resumes no test.
    CoreRun* const core = run;
    const OutboundDelayTest testDelay = [core](QString tag) {
        return core->session.testDelay(std::move(tag));
    };
    co_await probeOutboundDelays(std::move(targets), testDelay, options_.maxInFlight, std::move(onResult));
    if (!run) co_return;
    co_await run->stop(options_.stopGrace);
    delete run;
}

void UserCoreProtocolProbe::reportFallback(const QString& reason) {
    const QString line = QStringLiteral("Servers tested by TCP only: ") + reason;
    qCWarning(lcNodes).noquote() << "[Sub] " + line;
    if (onLogLine) onLogLine(line);
}
