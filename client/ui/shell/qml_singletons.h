/*
 * Each struct puts a QML_FOREIGN registration on one C++ service class and gives it a singleton
 * name. The engine calls that struct's static create the first time QML uses the name, and create
 * returns the matching member of the QmlServices set stored on that engine, through `provided`.
 * QmlServices::provideTo must therefore run on an engine before its QML touches these names;
 * otherwise create returns null. Because the set is looked up per engine, each engine gets the
 * instances it was given.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QJSEngine>
#include <QQmlEngine>

#include "account/auth_service.h"
#include "logs/log_service.h"
#include "nodes/subscription_service.h"
#include "settings/settings_service.h"
#include "shell/qml_services.h"
#include "shell/vpn_client_app_state.h"
#include "tunnel/connection_controller.h"
#include "tunnel/tunnel_health_monitor.h"
#include "tunnel/vpn_service.h"

// The singletons of the module Tunvexa that stand for objects C++ owns. Each is declared on the
// object's own class, so that QML tooling knows its properties and operations; the instance is the one
// provided to the engine that asks (QmlServices), and stays owned by C++.

namespace qml_singletons {

// Takes a pointer to a QmlServices member so that every create shares one lookup;
// `&QmlServices::vpn` selects the vpn field.
template <typename T>
T* provided(QQmlEngine* engine, T* QmlServices::*member) {
    // QmlServices::of yields an empty set for a null engine or one never provided, so the result
    // is null then.
    T* object = QmlServices::of(engine).*member;
    // Marks the object C++-owned so the JavaScript garbage collector never deletes it while QML
    // holds it as a singleton.
    if (object) QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

}  // namespace qml_singletons

// The shell's state: the window's texts and language.
struct ShellSingleton {
    // QML_FOREIGN puts the registration on VpnClientAppState itself, and QML_NAMED_ELEMENT names
    // it Shell.
    Q_GADGET
    QML_FOREIGN(VpnClientAppState)
    QML_NAMED_ELEMENT(Shell)
    QML_SINGLETON

public:
    // Only the QQmlEngine argument is used; the QJSEngine parameter is left unnamed.
    static VpnClientAppState* create(QQmlEngine* engine, QJSEngine*) {
        return qml_singletons::provided(engine, &QmlServices::shell);
    }
};

struct SettingsServiceSingleton {
    Q_GADGET
    QML_FOREIGN(SettingsService)
    QML_NAMED_ELEMENT(SettingsService)
    QML_SINGLETON

public:
    static SettingsService* create(QQmlEngine* engine, QJSEngine*) {
        return qml_singletons::provided(engine, &QmlServices::settings);
    }
};

struct AuthServiceSingleton {
    Q_GADGET
    QML_FOREIGN(AuthService)
    QML_NAMED_ELEMENT(AuthService)
    QML_SINGLETON

public:
    static AuthService* create(QQmlEngine* engine, QJSEngine*) {
        return qml_singletons::provided(engine, &QmlServices::auth);
    }
};

struct VpnServiceSingleton {
    Q_GADGET
    QML_FOREIGN(VpnService)
    QML_NAMED_ELEMENT(VpnService)
    QML_SINGLETON

public:
    static VpnService* create(QQmlEngine* engine, QJSEngine*) {
        return qml_singletons::provided(engine, &QmlServices::vpn);
    }
};

struct SubscriptionServiceSingleton {
    Q_GADGET
    QML_FOREIGN(SubscriptionService)
    QML_NAMED_ELEMENT(SubscriptionService)
    QML_SINGLETON

public:
    static SubscriptionService* create(QQmlEngine* engine, QJSEngine*) {
        return qml_singletons::provided(engine, &QmlServices::subscription);
    }
};

struct LogServiceSingleton {
    Q_GADGET
    QML_FOREIGN(LogService)
    QML_NAMED_ELEMENT(LogService)
    QML_SINGLETON

public:
    static LogService* create(QQmlEngine* engine, QJSEngine*) {
        return qml_singletons::provided(engine, &QmlServices::log);
    }
};

struct ConnectionControllerSingleton {
    Q_GADGET
    QML_FOREIGN(ConnectionController)
    QML_NAMED_ELEMENT(ConnectionController)
    QML_SINGLETON

public:
    static ConnectionController* create(QQmlEngine* engine, QJSEngine*) {
        return qml_singletons::provided(engine, &QmlServices::controller);
    }
};

struct TunnelHealthMonitorSingleton {
    Q_GADGET
    QML_FOREIGN(TunnelHealthMonitor)
    QML_NAMED_ELEMENT(TunnelHealthMonitor)
    QML_SINGLETON

public:
    static TunnelHealthMonitor* create(QQmlEngine* engine, QJSEngine*) {
        return qml_singletons::provided(engine, &QmlServices::health);
    }
};
