/*
 * Keeps the tunnel status that listeners see and drives a DesktopVpnEngine. start first copies the
 * rule-set files into the support directory, then builds a sing-box config and passes it to the
 * engine: a selector config over the whole list when one is given, otherwise a config for the
 * single node. The engine reports status through _handleDesktopStatus. _selectorNodes holds the
 * list the running selector was built from, so switchNode can turn a node id into an outbound tag;
 * stop, shutdown and a disconnected status clear it. _starting and startFinished block a second
 * start and let stopAndWaitCleanup wait for an overtaken start to return.
 */
#include "services/vpn_service.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/app_error.h"
#include "core/console.h"
#include "platform/app_paths.h"
#include "services/singbox_config_builder.h"

namespace {

const QStringList kRuleSetFiles{QStringLiteral("geoip-cn.srs"), QStringLiteral("geosite-cn.srs")};

// Gives the node's position in the list, or -1; start falls back to the first node on -1, while
// switchNode refuses.
int indexOfId(const QList<ServerNode>& nodes, int id) {
    for (qsizetype i = 0; i < nodes.size(); ++i)
        if (nodes[i].id == id) return static_cast<int>(i);
    return -1;
}

}  // namespace

VpnService::VpnService(PrivilegedChannel& channel, DesktopVpnEngineOptions engineOptions,
                       QString ruleSetSource, QObject* parent)
    : Observable(parent),
      _engine(channel, std::move(engineOptions)),
      _ruleSetSource(std::move(ruleSetSource)) {
    _engine.onLogLine = [this](const QString& line) { _log(line); };
    _statusSubscription =
        connect(&_engine, &DesktopVpnEngine::statusChanged, this, &VpnService::_handleDesktopStatus);
}

VpnService::~VpnService() = default;

void VpnService::_handleDesktopStatus(const VpnStatus& snapshot) {
    VpnStatus next = snapshot;
    // Engine snapshots may lack a server name; the last known name is kept so the display does not
    // lose it.
    if (!next.serverName) next.serverName = status_.serverName;
    // Once disconnected, no selector config is running, so switchNode fails until the next
    // selector start.
    if (next.state == VpnConnectionState::disconnected) _selectorNodes.reset();
    status_ = next;
    notifyListeners();
}

void VpnService::_updateState(VpnConnectionState state, std::optional<QString> serverName) {
    status_ = status_.copyWith(state, serverName);
    notifyListeners();
}

void VpnService::_log(const QString& line) {
    if (onLogLine) onLogLine(line);
}

QCoro::Task<void> VpnService::start(ServerNode node, QList<ServerNode> nodes, bool smartMode) {
    // A start is ignored while one is already running or while the tunnel is connecting or
    // disconnecting.
    if (_starting || status_.state == VpnConnectionState::connecting ||
        status_.state == VpnConnectionState::disconnecting)
        co_return;
    _starting = true;
    const QString name = node.displayName("en");
    _updateState(VpnConnectionState::connecting, name);

    try {
        _extractRuleSets();
        const QString ruleSetDir = appSupportDirectory();
        QString config;
        if (!nodes.isEmpty()) {
            // Example: for nodes with ids 3, 7 and 9, node id 7 gives index 1; an id that is not
            // in the list gives -1, which max turns into 0.
            const int selected = std::max(indexOfId(nodes, node.id), 0);
            config = SingboxConfigBuilder::buildSelector(nodes, selected, smartMode, ruleSetDir);
            consoleLine(QString("[VPN] Starting selector mode with %1 nodes, selected: %2")
                            .arg(QString::number(nodes.size()), name));
            _selectorNodes = nodes;
        } else {
            config = SingboxConfigBuilder::build(node, smartMode, ruleSetDir);
            consoleLine("[VPN] Starting with node: " + name + " (" + proxyProtocolName(node.protocol) + ")");
            _selectorNodes.reset();
        }
        _engine.serverName = name;
        co_await _engine.start(config);
    } catch (const std::exception& error) {
        consoleLine("[VPN] Start failed: " + QString::fromUtf8(error.what()));
        _log("Start failed: " + QString::fromUtf8(error.what()));
        _updateState(VpnConnectionState::disconnected);
    }
    // Reached after a successful start or a caught failure; startFinished wakes
    // stopAndWaitCleanup.
    _starting = false;
    emit startFinished();
}

void VpnService::_extractRuleSets() {
    const QString directory = appSupportDirectory();
    for (const QString& name : kRuleSetFiles) {
        const QString target = directory + "/" + name;
        // A file already present is left as it is, so only missing files are copied.
        if (QFileInfo::exists(target)) continue;
        QFile source(_ruleSetSource + "/" + name);
        if (!source.open(QIODevice::ReadOnly))
            throw AppError("Cannot load asset assets/rule-sets/" + name + ": " + source.errorString());
        // Written beside the target and renamed into place: a copy cut short must not be mistaken later
        // for a complete file, since an existing file is never copied again.
        QSaveFile copy(target);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(source.readAll()) < 0 || !copy.commit())
            throw AppError("Cannot write " + target + ": " + copy.errorString());
        consoleLine("[VPN] Extracted rule-set: " + name);
    }
}

QCoro::Task<void> VpnService::stop() {
    if (status_.state == VpnConnectionState::disconnected ||
        status_.state == VpnConnectionState::disconnecting)
        co_return;
    _updateState(VpnConnectionState::disconnecting);
    _selectorNodes.reset();
    co_await _engine.stop();
}

QCoro::Task<void> VpnService::stopAndWaitCleanup() {
    co_await stop();
    co_await _engine.waitForCleanup();
    // The engine's generation counter makes an overtaken start give up at its next wait; until it has
    // returned, a new start would be ignored.
    while (_starting) co_await qCoro(this, &VpnService::startFinished);
}

QCoro::Task<bool> VpnService::switchMode(bool smartMode) {
    // Returns false without calling the engine unless the tunnel is connected.
    if (status_.state != VpnConnectionState::connected) co_return false;
    const QString mode = smartMode ? QStringLiteral("smart") : QStringLiteral("global");
    consoleLine("[VPN] Switching clash mode to " + mode);
    _log("Switching to " + mode + " mode...");
    const bool switched = co_await _engine.switchClashMode(mode);
    if (switched) {
        consoleLine("[VPN] Switched clash mode to " + mode);
        _log("Mode switched to " + mode);
    } else {
        consoleLine("[VPN] Mode switch failed, will fall back to full restart");
        _log("Mode hot-switch failed, restarting...");
    }
    co_return switched;
}

QCoro::Task<bool> VpnService::switchNode(ServerNode node) {
    if (!_selectorNodes || status_.state != VpnConnectionState::connected) co_return false;
    const int index = indexOfId(*_selectorNodes, node.id);
    if (index < 0) co_return false;
    // The tag comes from the node's position in the list the selector was built with, so the same
    // order must hold as at start.
    const bool switched = co_await _engine.switchOutbound(SingboxConfigBuilder::nodeTag(index));
    // A stop that came in meanwhile wins: the tunnel is not shown connected again.
    if (switched && status_.state == VpnConnectionState::connected) {
        const QString name = node.displayName("en");
        _engine.serverName = name;
        _updateState(VpnConnectionState::connected, name);
        consoleLine("[VPN] Switched to " + name + " via selector");
    }
    co_return switched;
}

QCoro::Task<void> VpnService::shutdown() {
    _selectorNodes.reset();
    co_await _engine.shutdown();
    // The status is set to disconnected straight after the engine shuts down, without waiting for
    // an engine status event.
    _updateState(VpnConnectionState::disconnected);
}

void VpnService::dispose() {
    disconnect(_statusSubscription);
    _engine.dispose();
    // Removes every receiver of changed, so no listener hears later updates.
    disconnect(this, &Observable::changed, nullptr, nullptr);
}
