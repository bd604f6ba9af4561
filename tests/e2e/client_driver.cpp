/*
 * A test driver that runs the real client services and takes space-separated commands from
 * standard input. `readCommands` cuts complete lines into word lists and queues them. `runQueue`
 * runs them one at a time through `run`, and each reply is written as a JSON object through
 * `writeLine`. State changes, health checks and automatic switches are written as event lines as
 * they happen. The health monitor, the failover and its repeating checks are created only by the
 * commands that need them.
 */
#include "client_driver.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <cstdio>

#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "core/detached_task.h"
#include "core/owned_timers.h"
#include "json_line.h"
#include "platform/app_paths.h"
#include "tunnel/engine/tunnel_core_process.h"

// The controller and the tunnel service are built on objects initialized before them here, so
// those must be constructed first.
ClientDriver::ClientDriver(QList<ServerNode> nodes, QString ruleSetSource, QObject* parent)
    : QObject(parent),
      prefs_(appSupportDirectory() + "/preferences.ini"),
      settings_(prefs_),
      subscription_(prefs_),
      auth_(prefs_),
      channel_(makePrivilegedChannel(DeliverableSettings::current())),
      vpn_(*channel_, {}, ruleSetSource),
      controller_(auth_, settings_, subscription_, vpn_),
      input_(STDIN_FILENO, QSocketNotifier::Read) {
    subscription_.setNodes(std::move(nodes));
    // Core log lines go to stderr with a "[core]" prefix.
    vpn_.onLogLine = [](const LogLine& line) { std::fprintf(stderr, "[core] %s\n", qPrintable(line.text)); };
    // `changed` fires on any change of the tunnel service; `tellState` writes only when the state
    // name differs from the last one written.
    connect(&vpn_, &Observable::changed, this, &ClientDriver::tellState);
    connect(&input_, &QSocketNotifier::activated, this, &ClientDriver::readCommands);
}

QCoro::Task<void> ClientDriver::begin() {
    // Stops a core left running by an earlier run and reports the lines that came back in the
    // "ready" event.
    const QStringList lines = co_await TunnelCoreProcess::stopLeftover(*channel_);
    writeLine({{"event", "ready"}, {"leftover", QJsonArray::fromStringList(lines)}});
}

void ClientDriver::tellState() {
    if (vpn_.stateName() == toldState_) return;
    toldState_ = vpn_.stateName();
    writeLine({{"event", "state"}, {"state", toldState_}});
}

void ClientDriver::readCommands() {
    char buffer[4096];
    // Reads at most 4096 bytes per notification; a line may arrive over several reads.
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // On end of input (0) or an error (negative), the notifier is disabled so it stops firing, and
    // a "quit" is queued.
    if (count <= 0) {
        // The run ended without a "quit": leave as the product does when it quits.
        input_.setEnabled(false);
        queue_.append({"quit"});
    } else {
        pending_.append(buffer, static_cast<int>(count));
    }
    // Only complete lines are taken. With `pending_` holding "connect 0\nsta", `["connect","0"]`
    // is queued and "sta" waits for its newline. Runs of spaces are skipped, so a blank line
    // becomes an empty list.
    for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
        queue_.append(QString::fromUtf8(pending_.left(end)).split(' ', Qt::SkipEmptyParts));
        pending_.remove(0, end + 1);
    }
    // A run already in progress picks up new entries through its `while` loop, so only one
    // `runQueue` exists at a time.
    if (!running_) detach(runQueue(), lcTunnel(), "[E2E] ");
}

// One command at a time, in the order they came: each sees the state the one before left.
QCoro::Task<void> ClientDriver::runQueue() {
    running_ = true;
    while (!queue_.isEmpty()) {
        const QStringList words = queue_.takeFirst();
        if (words.isEmpty()) continue;
        QJsonObject reply;
        try {
            reply = co_await run(words);
        } catch (const std::exception& error) {
            // A failed command still gets a reply, `{"error": text}`, and the queue goes on.
            reply = {{"error", AppError::textOf(error)}};
        }
        reply["command"] = words.first();
        writeLine(reply);
        // "quit" has already shut the tunnel down in `run`; the event loop ends after its reply is
        // written.
        if (words.first() == "quit") QCoreApplication::quit();
    }
    running_ = false;
}

std::optional<ServerNode> ClientDriver::nodeAt(const QString& index) const {
    bool number = false;
    const int position = index.toInt(&number);
    // A non-number, a negative index or one past the end gives no node. With 3 nodes, "3" and "-1"
    // both fail.
    if (!number || position < 0 || position >= subscription_.nodes().size()) return std::nullopt;
    return subscription_.nodes().at(position);
}

QCoro::Task<QJsonObject> ClientDriver::run(QStringList words) {
    const QString command = words.first();
    const QString argument = words.value(1);
    QElapsedTimer timer;
    timer.start();
    // A third word "global" picks global routing; anything else, or none, picks smart.
    if (command == "connect") co_return co_await connectThrough(argument.toInt(), words.value(2) != "global");
    if (command == "switch") {
        const auto node = nodeAt(argument);
        if (!node) throw AppError("no node " + argument);
        // A node switch goes through the controller, as the server sheet does, and the reply gives
        // the time taken and the server now in use.
        co_await controller_.chooseNode(*node);
        co_return QJsonObject{{"ms", timer.elapsed()}, {"server", vpn_.serverName()}};
    }
    if (command == "mode") {
        // Any argument other than "global" means smart.
        co_await controller_.changeMode(argument == "global" ? ProxyMode::global : ProxyMode::smart);
        co_return QJsonObject{{"ms", timer.elapsed()}, {"smart", vpn_.smartMode()}};
    }
    if (command == "ping") co_return co_await ping();
    if (command == "status")
        co_return QJsonObject{
            {"state", vpn_.stateName()}, {"server", vpn_.serverName()}, {"smart", vpn_.smartMode()}};
    // The second word is "on" or anything else for off, and the third is the check period in
    // milliseconds.
    if (command == "health") co_return co_await watchHealth(argument, words.value(2).toInt());

    if (command == "failover") co_return co_await startFailover(words.mid(1));
    if (command == "stop") {
        co_await vpn_.stop();
        co_return QJsonObject{{"ms", timer.elapsed()}, {"state", vpn_.stateName()}};
    }
    if (command == "quit") {
        co_await vpn_.shutdown();
        co_return QJsonObject{{"ms", timer.elapsed()}};
    }
    throw AppError("unknown command " + command);
}

// The timer starts after selection and the mode change, so "ms" covers only `vpn_.start`.
QCoro::Task<QJsonObject> ClientDriver::connectThrough(int index, bool smart) {
    const auto node = nodeAt(QString::number(index));
    if (!node) throw AppError("no node " + QString::number(index));
    subscription_.selectNode(node);
    co_await settings_.setRoutingMode(smart ? ProxyMode::smart : ProxyMode::global);
    QElapsedTimer timer;
    timer.start();
    co_await vpn_.start(*node, subscription_.nodes(), smart);
    co_return QJsonObject{{"ms", timer.elapsed()}, {"state", vpn_.stateName()}};
}

// The speed test as the server sheet runs it: every node, figures as the node list keeps them.
QCoro::Task<QJsonObject> ClientDriver::ping() {
    co_await subscription_.pingAllNodes();
    QJsonObject figures;
    for (auto it = subscription_.latencies().cbegin(); it != subscription_.latencies().cend(); ++it)
        figures[QString::number(it.key())] = it.value() ? QJsonValue(*it.value()) : QJsonValue();
    co_return QJsonObject{{"latencies", figures}};
}

// The health monitor as the client runs it, on the period given. It restarts a silent core through the
// connection controller, which starts nothing while signed out: the driver signs in to an account server
// of its own on the namespace's loopback first.
QCoro::Task<QJsonObject> ClientDriver::watchHealth(const QString& switchWord, int periodMs) {
    const bool on = switchWord == "on";
    // Signing in is attempted only when turning checks on while signed out.
    if (on && !auth_.isAuthenticated() && !account_.signIn(auth_))
        throw AppError("signing in for the health checks failed: " + account_.errorString());
    // The monitor is made once, on the first "on"; later periods are ignored. Turning checks off
    // keeps the monitor and only clears the setting.
    if (on && !health_) {
        TunnelHealthMonitor::Options options;
        options.period = std::chrono::milliseconds(periodMs);
        options.silentRecheckDelay = options.period;
        health_ = std::make_unique<TunnelHealthMonitor>(vpn_, settings_, controller_, options);
        connect(health_.get(), &TunnelHealthMonitor::checked, this, &ClientDriver::tellHealth);
    }
    co_await settings_.setCheckHealth(on);
    co_return QJsonObject{{"checking", settings_.checkHealth()}};
}

// Writes one "health" event per check, with `delayMs` null when the check measured no delay.
void ClientDriver::tellHealth(const HealthCheck& check) {
    QString verdict;
    switch (check.verdict) {
        case HealthCheck::Verdict::stable:
            verdict = "stable";
            break;
        case HealthCheck::Verdict::slow:
            verdict = "slow";
            break;
        case HealthCheck::Verdict::serverFailing:
            verdict = "serverFailing";
            break;
        case HealthCheck::Verdict::coreSilent:
            verdict = "coreSilent";
            break;
    }
    writeLine({{"event", "health"},
               {"verdict", verdict},
               {"delayMs", check.delayMs ? QJsonValue(*check.delayMs) : QJsonValue()},
               {"server", check.serverName}});
}

QCoro::Task<QJsonObject> ClientDriver::startFailover(QStringList limits) {
    // Four words are needed: the first sets the check timer and the other three go to
    // `FailoverLimits`. Words that are not numbers become 0 through `toInt`. A repeated command
    // replaces the failover and its timer.
    if (limits.size() != 4)
        throw AppError("failover needs CHECK_MS FAILED_CHECKS SWITCH_INTERVAL_MS QUIET_MS");
    co_await settings_.setSwitchServerAutomatically(true);
    FailoverLimits chosen;
    chosen.failedChecks = limits[1].toInt();
    chosen.switchInterval = std::chrono::milliseconds(limits[2].toInt());
    chosen.quietAfterChange = std::chrono::milliseconds(limits[3].toInt());
    failover_ = std::make_unique<ServerFailover>(settings_, controller_, vpn_, subscription_, chosen);
    connect(failover_.get(), &ServerFailover::switchedAutomatically, this,
            [this](const QString& from, const QString& to) {
                writeLine({{"event", "switched"},
                           {"from", from},
                           {"to", to},
                           {"server", vpn_.serverName()},
                           {"selected",
                            subscription_.selectedNode() ? subscription_.selectedNode()->name : QString()}});
            });
    // Each tick starts a check without waiting for it; `checking_` drops ticks that arrive while
    // one is still running.
    healthChecks_ = startRepeating(*this, std::chrono::milliseconds(limits[0].toInt()),
                                   [this] { detach(checkHealth(), lcTunnel(), "[E2E] "); });
    co_return QJsonObject{};
}

// The health check as the monitor makes it: the core's delay test through the server in use.
QCoro::Task<void> ClientDriver::checkHealth() {
    const std::optional<ServerNode> inUse = subscription_.selectedNode();
    // No check runs while another is under way, with no node selected, or when the tunnel is not
    // connected.
    if (checking_ || !inUse || vpn_.state() != VpnConnectionState::connected) co_return;
    checking_ = true;
    std::optional<HealthCheck> check;
    // Named, not braced: g++ 12 mishandles a braced temporary inside a co_await.
    QList<ServerNode> measured{*inUse};
    // `check` is captured by reference; it stays valid because the measurement is awaited before
    // this frame moves on. A delay means stable, and none means the server is failing.
    co_await vpn_.measure(
        std::move(measured), [this, &check](int, ProtocolVerdict, std::optional<int> delay) {
            check = HealthCheck{delay ? HealthCheck::Verdict::stable : HealthCheck::Verdict::serverFailing,
                                delay, vpn_.serverName()};
        });
    checking_ = false;
    // Only a measurement that reported back reaches the failover.
    if (check) failover_->takeHealthCheck(*check);
}
