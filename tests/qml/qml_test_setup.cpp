#include "qml_test_setup.h"

#include "ui/qml_publisher.h"

QmlTestSetup::QmlTestSetup() = default;
QmlTestSetup::~QmlTestSetup() = default;

void QmlTestSetup::applicationAvailable() {
    environment_ = std::make_unique<TestEnvironment>();
    shell_ = std::make_unique<VpnClientAppState>();
    publishShell(shell_.get());
}

void QmlTestSetup::qmlEngineAvailable(QQmlEngine* engine) {
    Q_UNUSED(engine);
}
