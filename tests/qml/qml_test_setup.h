#pragma once

#include <QObject>
#include <QQmlEngine>
#include <memory>

#include "test_environment.h"
#include "ui/vpn_client_app_state.h"

// Prepares the process for the Qt Quick tests: a private preference file and data directory, and the
// shell published to QML as start-up publishes it. Tests reach their helpers through the singleton
// `QmlTestHarness`.
class QmlTestSetup : public QObject {
    Q_OBJECT
public:
    QmlTestSetup();
    ~QmlTestSetup() override;

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine* engine);

private:
    std::unique_ptr<TestEnvironment> environment_;
    std::unique_ptr<VpnClientAppState> shell_;
};
