/*
 * Connects the tunnel and keeps its status. A start copies the rule-set files if needed, puts a
 * traffic block in place or removes an old one, builds either a selector document over a node list
 * or a single-node document, and hands it to the engine. `selectorNodes_` and `runningTag_`
 * describe the running document: `start` sets them, and every way out of connected clears them,
 * which is how `switchNode`, `measure` and `probeHealth` know whether to act. `starting_` with the
 * `startFinished` signal orders calls: `stopAndWaitCleanup` and `measure` wait on a running start.
 * Every status change goes through `_publish`.
 */
#include "tunnel/vpn_service.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <utility>

#include "core/app_error.h"
#include "core/log_categories.h"
#include "platform/app_paths.h"
#include "tunnel/outbound_delay_probe.h"
#include "tunnel/singbox_config_builder.h"

namespace {

// The files `_extractRuleSets` copies into the application support directory, the same directory
// `start` passes to the builder as the rule-set directory.
const QStringList kRuleSetFiles{QStringLiteral("geoip-cn.srs"), QStringLiteral("geosite-cn.srs")};

// Delay tests the core runs at once (see probeOutboundDelays).
constexpr int kDelayTestsInFlight = 8;

// Position of the first node carrying `id`, or -1; the position, not the id, is what `nodeTag`
// turns into the outbound's tag.
int indexOfId(const QList<ServerNode>& nodes, int id) {
    for (qsizetype i = 0; i < nodes.size(); ++i)
        if (nodes[i].id == id) return static_cast<int>(i);
    return -1;
}

// Matches by `identityKey` rather than by id, so a node whose id changed since the start still
// finds its outbound; with duplicates the first match wins.
int indexOfServer(const QList<ServerNode>& nodes, const ServerNode& node) {
    const QString key = node.identityKey();
    for (qsizetype i = 0; i < nodes.size(); ++i)
        if (nodes[i].identityKey() == key) return static_cast<int>(i);
    return -1;
}

}  // namespace

VpnService::VpnService(PrivilegedChannel& channel, DesktopVpnEngineOptions engineOptions,
                       QString ruleSetSource, QObject* parent)
    : Observable(parent),
      engine_(channel, std::move(engineOptions)),
      ruleSetSource_(std::move(ruleSetSource)),
      blockGuard_(channel, appSupportDirectory() + QStringLiteral("/traffic-block")) {
    // Read once at construction, so a block left in place by an earlier run is reported at launch.
    if (blockGuard_.isActive())
        qCInfo(lcTunnel).noquote() << QStringLiteral(
            "[VPN] Traffic is still blocked: the last run ended without removing the block");
    engine_.onLogLine = [this](const LogLine& line) { _log(line); };
    connect(&engine_, &DesktopVpnEngine::startFailed, this,
            [this](const QString& reason) { _setStartFailure(reason); });
    // Kept so that `dispose` can cut exactly this connection.
    statusSubscription_ =
        connect(&engine_, &DesktopVpnEngine::statusChanged, this, &VpnService::_handleDesktopStatus);
}

VpnService::~VpnService() = default;

// An engine snapshot without a server name keeps the last known one. On disconnected, the
// running-document fields are cleared, so later switches, measurements and health checks do
// nothing.
void VpnService::_handleDesktopStatus(const VpnStatus& snapshot) {
    VpnStatus next = snapshot;
    if (!next.serverName) next.serverName = status_.serverName;
    if (next.state == VpnConnectionState::disconnected) {
        selectorNodes_.reset();
        runningTag_.clear();
    }
    _publish(next);
}

void VpnService::_updateState(VpnConnectionState state, std::optional<QString> serverName) {
    _publish(status_.copyWith(state, serverName));
}

// Each part is compared with the previous status; `changed` is emitted even when no part differs.
void VpnService::_publish(const VpnStatus& next) {
    const VpnStatus previous = std::exchange(status_, next);
    if (previous.state != next.state || previous.serverName != next.serverName) emit stateChanged();
    if (previous.uploadTotal != next.uploadTotal || previous.downloadTotal != next.downloadTotal ||
        previous.uploadSpeed != next.uploadSpeed || previous.downloadSpeed != next.downloadSpeed ||
        previous.connectedDuration != next.connectedDuration ||
        previous.connectionCount != next.connectionCount)
        emit trafficChanged();
    emit changed();
}

// Equal values emit nothing: the reset at each start stays quiet when the last start did not fail.
void VpnService::_setStartFailure(std::optional<QString> reason) {
    if (reason == startFailure_) return;
    startFailure_ = std::move(reason);
    emit startFailureChanged();
}

void VpnService::_log(const LogLine& line) {
    if (onLogLine) onLogLine(line);
}

void VpnService::report(QtMsgType level, const QString& line) {
    logAt(lcTunnel(), level, "[VPN] " + line);
    _log(line);
}

QCoro::Task<void> VpnService::start(ServerNode node, QList<ServerNode> nodes, bool smartMode) {
    // A second call arriving while the first is suspended at any `co_await` returns here, since
    // `starting_` is set before the first wait.
    if (starting_ || status_.state == VpnConnectionState::connecting ||
        status_.state == VpnConnectionState::disconnecting)
        co_return;
    starting_ = true;
    _setStartFailure(std::nullopt);
    smartMode_ = smartMode;
    const QString name = node.displayName("en");
    _updateState(VpnConnectionState::connecting, name);

    // A stop that releases the block during this start raises the counter; comparing afterwards
    // tells whether one came.
    const quint64 releasingStopsBefore = releasingStops_;
    try {
        _extractRuleSets();
        const QString ruleSetDir = appSupportDirectory();
        QString config;
        // A block left from an earlier run but not chosen now is removed before the tunnel comes
        // up.
        if (!blockChoice_.enabled && blockGuard_.isActive()) co_await _releaseBlock();
        // Pinning keeps every node's id and name: the selector finds the chosen node among them as before.
        if (blockChoice_.enabled && nodes.isEmpty()) {
            // Named, not braced: g++ 12 mishandles a braced temporary inside a co_await.
            QList<ServerNode> single{node};
            // Without a list, the block is applied to the one node, and its pinned copy replaces
            // `node` for the document.
            node = (co_await _prepareBlock(std::move(single))).first();
        }
        if (blockChoice_.enabled && !nodes.isEmpty()) nodes = co_await _prepareBlock(nodes);
        if (!nodes.isEmpty()) {
            // A node missing from the list falls back to index 0: with nodes of ids 3 and 5 and a
            // chosen id of 7, the first node is selected, while `name` still names the chosen
            // node.
            const int selected = std::max(indexOfId(nodes, node.id), 0);
            config = SingboxConfigBuilder::buildSelector(nodes, selected, smartMode, ruleSetDir);
            qCInfo(lcTunnel).noquote() << QString("[VPN] Starting selector mode with %1 nodes, selected: %2")
                                              .arg(QString::number(nodes.size()), name);
            selectorNodes_ = nodes;
            // The tag is taken from the selected index, matching the outbound order of the
            // selector document.
            runningTag_ = SingboxConfigBuilder::nodeTag(selected);
        } else {
            config = SingboxConfigBuilder::build(node, smartMode, ruleSetDir);
            qCInfo(lcTunnel).noquote()
                << "[VPN] Starting with node: " + name + " (" + proxyProtocolName(node.protocol) + ")";
            selectorNodes_.reset();
            // The single-node document is tracked under this fixed tag for health checks.
            runningTag_ = QStringLiteral("proxy");
        }
        engine_.serverName = name;
        co_await engine_.start(config);
    } catch (const std::exception& error) {
        report(QtWarningMsg, "Start failed: " + QString::fromUtf8(error.what()));
        _setStartFailure(QString::fromUtf8(error.what()));
        _updateState(VpnConnectionState::disconnected);
    }
    // Cleared before the release below, so `trafficBlocked` can be true again once this start has
    // returned.
    starting_ = false;
    // A user's stop that came while the block was being put in place found nothing to give back yet.
    if (releasingStops_ != releasingStopsBefore && status_.state == VpnConnectionState::disconnected)
        co_await _releaseBlock();
    // Emitted whatever happened, since `trafficBlocked` depends on `starting_`, which has just
    // changed.
    emit blockChanged();
    emit changed();
    emit startFinished();
}

void VpnService::_extractRuleSets() {
    const QString directory = appSupportDirectory();
    for (const QString& name : kRuleSetFiles) {
        const QString target = directory + "/" + name;
        // An existing file is trusted as complete and never overwritten.
        if (QFileInfo::exists(target)) continue;
        QFile source(ruleSetSource_ + "/" + name);
        // An error thrown here reaches the handler in `start`, which turns it into a start
        // failure.
        if (!source.open(QIODevice::ReadOnly))
            throw AppError("Cannot load asset assets/rule-sets/" + name + ": " + source.errorString());
        // Written beside the target and renamed into place: a copy cut short must not be mistaken later
        // for a complete file, since an existing file is never copied again.
        QSaveFile copy(target);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(source.readAll()) < 0 || !copy.commit())
            throw AppError("Cannot write " + target + ": " + copy.errorString());
        qCInfo(lcTunnel).noquote() << "[VPN] Extracted rule-set: " + name;
    }
}

QCoro::Task<void> VpnService::stop(BlockAfterStop block) {
    // Counted and announced before anything else, even when already disconnected, so waiting
    // callers see every stop.
    ++stopsRequested_;
    if (block == BlockAfterStop::release) ++releasingStops_;
    emit stopRequested(block);
    // Also covers a stop during connecting, which overtakes a running start.
    if (status_.state != VpnConnectionState::disconnected &&
        status_.state != VpnConnectionState::disconnecting) {
        _updateState(VpnConnectionState::disconnecting);
        // Cleared before the engine wait, so a health check in flight sees the tunnel ending and
        // returns none.
        selectorNodes_.reset();
        runningTag_.clear();
        co_await engine_.stop();
    }
    // Released only after the engine has stopped, so traffic stays blocked while the core is still
    // running.
    if (block == BlockAfterStop::release) co_await _releaseBlock();
}

QCoro::Task<QList<ServerNode>> VpnService::_prepareBlock(QList<ServerNode> nodes) {
    // Addresses are pinned first and the block is applied to the pinned nodes, so the block
    // matches the addresses the document will use.
    nodes = co_await blockGuard_.pinAddresses(std::move(nodes));
    co_await blockGuard_.apply(nodes, blockChoice_.localNetwork);
    _log(QStringLiteral("Traffic outside the tunnel is blocked until you disconnect"));
    co_return nodes;
}

QCoro::Task<void> VpnService::_releaseBlock() {
    // A no-op without a block; in that case no signal is emitted.
    if (!blockGuard_.isActive()) co_return;
    try {
        co_await blockGuard_.release();
        _log(QStringLiteral("Traffic block removed"));
    } catch (const std::exception& error) {
        report(QtWarningMsg, "Removing the traffic block failed: " + QString::fromUtf8(error.what()));
    }
    // Emitted also after a failed release, so a screen shows the block still in place.
    emit blockChanged();
    emit changed();
}

QCoro::Task<void> VpnService::stopAndWaitCleanup(BlockAfterStop block) {
    co_await stop(block);
    co_await engine_.waitForCleanup();
    // The engine's generation counter makes an overtaken start give up at its next wait; until it has
    // returned, a new start would be ignored.
    while (starting_) co_await qCoro(this, &VpnService::startFinished);
}

QCoro::Task<bool> VpnService::switchMode(bool smartMode) {
    // Only a connected tunnel can switch in place; otherwise false tells the caller to restart.
    if (status_.state != VpnConnectionState::connected) co_return false;
    const QString mode = smartMode ? QStringLiteral("smart") : QStringLiteral("global");
    qCInfo(lcTunnel).noquote() << "[VPN] Switching clash mode to " + mode;
    _log("Switching to " + mode + " mode...");
    const bool switched = co_await engine_.switchClashMode(mode);
    if (switched) {
        // The mode is recorded only on success, so a failed switch leaves the previous mode
        // reported.
        smartMode_ = smartMode;
        qCInfo(lcTunnel).noquote() << "[VPN] Switched clash mode to " + mode;
        _log("Mode switched to " + mode);
    } else {
        qCWarning(lcTunnel).noquote() << "[VPN] Mode switch failed, will fall back to full restart";
        _log(QStringLiteral("Mode hot-switch failed, restarting..."));
    }
    co_return switched;
}

QCoro::Task<bool> VpnService::switchNode(ServerNode node) {
    if (!selectorNodes_ || status_.state != VpnConnectionState::connected) co_return false;
    // Looked up by id in the list of the running document, not in the caller's current list.
    const int index = indexOfId(*selectorNodes_, node.id);
    if (index < 0) co_return false;
    const bool switched = co_await engine_.switchOutbound(SingboxConfigBuilder::nodeTag(index));
    // A stop that came in meanwhile wins: the tunnel is not shown connected again.
    if (switched && status_.state == VpnConnectionState::connected) {
        const QString name = node.displayName("en");
        engine_.serverName = name;
        runningTag_ = SingboxConfigBuilder::nodeTag(index);
        _updateState(VpnConnectionState::connected, name);
        qCInfo(lcTunnel).noquote() << "[VPN] Switched to " + name + " via selector";
    }
    co_return switched;
}

QCoro::Task<bool> VpnService::checkTunnel(QString reason, std::chrono::milliseconds limit) {
    if (status_.state != VpnConnectionState::connected) co_return false;
    report(QtInfoMsg, reason + ": checking the tunnel");
    bool alive = false;
    try {
        // An exception from the engine counts as a dead tunnel.
        alive = co_await engine_.checkTunnel(limit);
    } catch (const std::exception& error) {
        qCWarning(lcTunnel).noquote() << "[VPN] Tunnel check failed: " + QString::fromUtf8(error.what());
    }
    const QString verdict = alive ? QStringLiteral("Tunnel is alive") : QStringLiteral("Tunnel is dead");
    report(alive ? QtInfoMsg : QtWarningMsg, verdict);
    co_return alive;
}

QCoro::Task<std::optional<HealthFacts>> VpnService::probeHealth(std::chrono::milliseconds controllerLimit) {
    // Named, not read again later: a switch of server while the check waits must not change it.
    const QString tag = runningTag_;
    if (status_.state != VpnConnectionState::connected || tag.isEmpty()) co_return std::nullopt;
    // The controller first, on a short limit: a frozen core accepts the connection and never answers,
    // and its delay test would only wait out its own longer limit.
    HealthFacts facts;
    facts.coreAnswered = co_await engine_.checkTunnel(controllerLimit);
    // The delay test is skipped when the controller did not answer, leaving `delay` at its
    // default.
    if (facts.coreAnswered) facts.delay = co_await engine_.testOutboundDelay(tag);
    // A stop, shutdown or disconnection during the waits clears `runningTag_`; the facts of a core
    // being stopped are dropped.
    if (runningTag_.isEmpty()) co_return std::nullopt;
    co_return facts;
}

QCoro::Task<void> VpnService::measure(QList<ServerNode> nodes, ProtocolResultHandler onResult) {
    // A test asked for while the tunnel comes up (a restart after a dead tunnel, say) waits for the start:
    // until the core answers, it could give no verdict on any server.
    if (starting_) co_await qCoro(this, &VpnService::startFinished);
    // Only the selector form can be measured: a single-node document has no outbound per list
    // node.
    if (!selectorNodes_ || status_.state != VpnConnectionState::connected) co_return;
    // The list may have changed since the start: a node is found in the running document by its server.
    QList<OutboundDelayTarget> targets;
    // Nodes not in the running document are skipped silently; the logged count is that of the
    // nodes actually measured.
    for (const ServerNode& node : nodes)
        if (const int index = indexOfServer(*selectorNodes_, node); index >= 0)
            targets.append({node.id, SingboxConfigBuilder::nodeTag(index)});
    qCInfo(lcTunnel).noquote() << QString("[VPN] Measuring %1 servers with the tunnel core's delay test")
                                      .arg(QString::number(targets.size()));
    co_await probeOutboundDelays(
        std::move(targets), [this](QString tag) { return engine_.testOutboundDelay(std::move(tag)); },
        kDelayTestsInFlight, std::move(onResult));
}

QCoro::Task<void> VpnService::shutdown() {
    // Announced as a releasing stop, though the stop counters are not changed.
    emit stopRequested(BlockAfterStop::release);
    selectorNodes_.reset();
    runningTag_.clear();
    co_await engine_.shutdown();
    // Set here rather than waiting for an engine snapshot, so the state is disconnected when this
    // returns.
    _updateState(VpnConnectionState::disconnected);
    co_await _releaseBlock();
}

void VpnService::dispose() {
    // After this, engine snapshots no longer reach `_publish`, and every receiver of `changed` is
    // cut.
    disconnect(statusSubscription_);
    engine_.dispose();
    disconnect(this, &Observable::changed, nullptr, nullptr);
}
