#include "tunnel/user_core_protocol_probe.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <memory>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/completion.h"
#include "core/log_categories.h"
#include "core_output.h"
#include "nodes/outbound_check.h"
#include "tunnel/engine/controller_client.h"
#include "tunnel/engine/controller_session.h"
#include "tunnel/engine/generation.h"
#include "tunnel/engine/outbound_delay.h"
#include "tunnel/outbound_delay_probe.h"
#include "tunnel/singbox_config_builder.h"

namespace {

// Qt's network access manager keeps at most six connections to one host open and queues the rest: the
// delay tests are spread over as many clients as the bound on tests in flight needs.
constexpr int kConnectionsPerClient = 6;

// The controller's address and readiness wait; the delay tests go through clients of their own.
DesktopVpnEngineOptions controllerOptions() {
    DesktopVpnEngineOptions controller;
    // Port 0: any free loopback port, never the tunnel's own.
    controller.controllerUrl = QUrl(QStringLiteral("http://127.0.0.1:0"));
    return controller;
}

}  // namespace

// One run of the core: the process, its controller, the clients its delay tests go through and the end of
// what it wrote. A child of the probe, so
// that a probe destroyed during a test takes the core down with it.
class UserCoreProtocolProbe::CoreRun : public QObject {
public:
    CoreRun(const UserCoreProbeOptions& options, QObject* parent)
        : QObject(parent), session(controllerOptions(), [] { return true; }), options_(options) {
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

    // The core's delay test of `tag`, on the next of the clients of the controller in turn.
    QCoro::Task<OutboundDelay> testDelay(QString tag) {
        if (testers_.empty()) {
            const int clients =
                (std::max(1, options_.maxInFlight) + kConnectionsPerClient - 1) / kConnectionsPerClient;
            for (int i = 0; i < clients; ++i)
                testers_.push_back(std::make_unique<ControllerClient>(session.endpoint()));
        }
        ControllerClient& tester = *testers_[nextTester_++ % testers_.size()];
        return requestOutboundDelay(tester, std::move(tag), options_.delayTestUrl, options_.delayTestLimit);
    }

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

    const UserCoreProbeOptions options_;
    QProcess process_;
    QByteArray output_;
    Generation generation_;
    std::vector<std::unique_ptr<ControllerClient>> testers_;
    size_t nextTester_ = 0;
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
        // Said on the console only: without a core the user learns it at the first connect.
        qCInfo(lcNodes).noquote() << "[Sub] Servers tested by TCP only: no sing-box executable found";
        co_return;
    }

    const QPointer<CoreRun> run = new CoreRun(options_, this);
    QString document;
    try {
        document = run->session.claimController(SingboxConfigBuilder::buildOutboundTest(nodes));
    } catch (const std::exception& error) {
        _reportFallback(AppError::textOf(error));
        delete run;
        co_return;
    }
    const bool ready = co_await run->start(*executable, std::move(document));
    if (!run) co_return;  // the probe went meanwhile, and the core with it
    if (!ready) {
        _reportFallback(run->failure());
        co_await run->stop(options_.stopGrace);
        delete run;
        co_return;
    }
    qCInfo(lcNodes).noquote() << QStringLiteral(
                                     "[Sub] Testing %1 servers through their protocols (sing-box PID %2)")
                                     .arg(QString::number(targets.size()), QString::number(run->pid()));
    // Called only while the run lives: a run destroyed with the probe resumes no test.
    CoreRun* const core = run;
    const OutboundDelayTest testDelay = [core](QString tag) { return core->testDelay(std::move(tag)); };
    co_await probeOutboundDelays(std::move(targets), testDelay, options_.maxInFlight, std::move(onResult));
    if (!run) co_return;
    co_await run->stop(options_.stopGrace);
    delete run;
}

void UserCoreProtocolProbe::_reportFallback(const QString& reason) {
    const QString line = QStringLiteral("Servers tested by TCP only: ") + reason;
    qCWarning(lcNodes).noquote() << "[Sub] " + line;
    if (onLogLine) onLogLine(line);
}
