#include "qml_test_harness.h"

#include "app_config.h"
#include "loopback_listener.h"
#include "recording_privileged_channel.h"
#include "services/settings_service.h"
#include "services/subscription_service.h"
#include "task_runner.h"

QmlTestHarness::QmlTestHarness(SettingsService& settings, SubscriptionService& subscription,
                               RecordingPrivilegedChannel& channel, QObject* parent)
    : QObject(parent), settings_(settings), channel_(channel), subscription_(subscription) {}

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
