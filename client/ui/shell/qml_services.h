#pragma once

#include <QMetaType>

class AuthService;
class ConnectionController;
class LogService;
class QQmlEngine;
class SettingsService;
class SubscriptionService;
class TunnelHealthMonitor;
class VpnClientAppState;
class VpnService;

// What the window's QML reaches as the singletons of the module Tunvexa (shell/qml_singletons.h): the
// shell's state, the observable services, the connection controller and the health monitor, all owned by
// C++. Each engine
// carries its own set; null leaves a singleton out.
struct QmlServices {
    VpnClientAppState* shell = nullptr;
    SettingsService* settings = nullptr;
    AuthService* auth = nullptr;
    VpnService* vpn = nullptr;
    SubscriptionService* subscription = nullptr;
    LogService* log = nullptr;
    ConnectionController* controller = nullptr;
    TunnelHealthMonitor* health = nullptr;

    // Hands the set to `engine`, before it first uses one of the singletons.
    void provideTo(QQmlEngine& engine) const;
    // The set provided to `engine`; an empty one when none was.
    static QmlServices of(const QQmlEngine* engine);
};

Q_DECLARE_METATYPE(QmlServices)
