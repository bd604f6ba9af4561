#include "qml_test_harness.h"

#include <QClipboard>
#include <QGuiApplication>

#include <QCoro/QCoroTask>

#include "loopback_listener.h"
#include "services/log_service.h"
#include "services/settings_service.h"
#include "services/subscription_service.h"

QmlTestHarness::QmlTestHarness(SettingsService& settings, LogService& log, SubscriptionService& subscription,
                               QObject* parent)
    : QObject(parent), settings_(settings), log_(log), subscription_(subscription) {}

void QmlTestHarness::setLocale(const QString& code) {
    QCoro::waitFor(settings_.setLocale(code));
}

QmlTestHarness::~QmlTestHarness() = default;

void QmlTestHarness::addLog(const QString& message, int level) {
    log_.add(message, LogLevel(level));
}

void QmlTestHarness::addSingboxLine(const QString& line) {
    log_.addSingboxLine(line);
}

void QmlTestHarness::addSingboxLineEsc(const QString& line) {
    log_.addSingboxLine(QString(line).replace("ESC", QChar(0x1B)));
}

void QmlTestHarness::clearLog() {
    log_.clear();
}

void QmlTestHarness::setNodes(const QVariantList& specs) {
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
}

void QmlTestHarness::selectNode(int id) {
    subscription_.selectNodeById(id);
}

QString QmlTestHarness::clipboardText() const {
    return QGuiApplication::clipboard()->text();
}

void QmlTestHarness::setClipboardText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}
