#include "qml_test_harness.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app_config.h"
#include "loopback_listener.h"
#include "recording_privileged_channel.h"
#include "services/log_service.h"
#include "services/settings_service.h"
#include "services/subscription_service.h"
#include "task_runner.h"

QmlTestHarness::QmlTestHarness(SettingsService& settings, SubscriptionService& subscription, LogService& log,
                               RecordingPrivilegedChannel& channel, QObject* parent)
    : QObject(parent), settings_(settings), subscription_(subscription), log_(log), channel_(channel) {}

int QmlTestHarness::launchCalls() const {
    return channel_.launchCalls;
}

QmlTestHarness::~QmlTestHarness() = default;

void QmlTestHarness::setLocale(const QString& code) {
    runTask(settings_.setLocale(code));
}

void QmlTestHarness::useClosedAccountServer() {
    closed_ = std::make_unique<ClosedPort>();
    AppConfig::setApiBaseUrl(QString("http://127.0.0.1:%1").arg(closed_->port()));
}

void QmlTestHarness::useSilentAccountServer() {
    silent_ = std::make_unique<LoopbackListener>();
    AppConfig::setApiBaseUrl(QString("http://127.0.0.1:%1").arg(silent_->port()));
}

void QmlTestHarness::releaseAccountServer() {
    silent_.reset();
}

void QmlTestHarness::setNodes(int count) {
    QList<ServerNode> nodes;
    for (int i = 0; i < count; ++i) {
        ServerNode node;
        node.name = QString("Node %1").arg(i);
        node.nameZh = QString("节点 %1").arg(i);
        node.nameEn = QString("Node %1").arg(i);
        node.flag = i % 2 ? "SG" : "JP";
        node.host = "127.0.0.1";
        node.port = 9;
        node.protocol = ProxyProtocol::trojan;
        node.password = "secret";
        nodes << node;
    }
    subscription_.setNodes(nodes);
    subscription_.selectNode(std::nullopt);
}

void QmlTestHarness::setServers(const QVariantList& specs) {
    QList<ServerNode> nodes;
    for (const QVariant& spec : specs) {
        const QVariantMap map = spec.toMap();
        ServerNode node;
        node.name = map.value("name").toString();
        node.nameEn = node.name;
        if (map.contains("nameZh")) node.nameZh = map.value("nameZh").toString();
        node.flag = map.value("flag").toString();
        node.host = "127.0.0.1";
        if (map.value("silent").toBool()) {
            listeners_.push_back(std::make_unique<LoopbackListener>(0));
            listeners_.back()->fillQueue();
            node.port = listeners_.back()->port();
        } else if (map.value("reachable").toBool()) {
            listeners_.push_back(std::make_unique<LoopbackListener>());
            node.port = listeners_.back()->port();
        } else {
            closedPorts_.push_back(std::make_unique<ClosedPort>());
            node.port = closedPorts_.back()->port();
        }
        nodes.append(node);
    }
    subscription_.setNodes(nodes);
    subscription_.selectNode(std::nullopt);
}

void QmlTestHarness::selectNode(int id) { subscription_.selectNodeById(id); }

void QmlTestHarness::addLog(const QString& message, int level) { log_.add(message, LogLevel(level)); }

void QmlTestHarness::addSingboxLine(const QString& line) { log_.addSingboxLine(line); }

void QmlTestHarness::addSingboxLineEsc(const QString& line) {
    log_.addSingboxLine(QString(line).replace("ESC", QChar(0x1B)));
}

void QmlTestHarness::clearLog() { log_.clear(); }

QString QmlTestHarness::clipboardText() const { return QGuiApplication::clipboard()->text(); }

void QmlTestHarness::setClipboardText(const QString& text) { QGuiApplication::clipboard()->setText(text); }
