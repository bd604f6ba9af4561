/*
 * Registers six QML singletons once per process and serves them from a file-level copy that each
 * publishToQml call overwrites.
 */
#include "ui/qml_publisher.h"

#include <QtQml/qqml.h>
#include <QJSEngine>

namespace {

QmlPublished g_published;

void registerSingleton(const char* name, QObject* QmlPublished::*member) {
    qmlRegisterSingletonType<QObject>("Tunvexa", 1, 0, name, [member](QQmlEngine*, QJSEngine*) -> QObject* {
        // Read when an engine first asks for the type, not at registration, so a later publish
        // still reaches new engines; a null member gives a null singleton.
        QObject* object = g_published.*member;
        // CppOwnership keeps the engine from deleting the object.
        if (object) QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        return object;
    });
}

}  // namespace

void publishToQml(const QmlPublished& objects) {
    // Registered once per process; later calls change what engines made afterwards receive.
    static const bool registered = [] {
        registerSingleton("Shell", &QmlPublished::shell);
        registerSingleton("SettingsService", &QmlPublished::settings);
        registerSingleton("AuthService", &QmlPublished::auth);
        registerSingleton("VpnService", &QmlPublished::vpn);
        registerSingleton("SubscriptionService", &QmlPublished::subscription);
        registerSingleton("LogService", &QmlPublished::log);
        return true;
    }();
    Q_UNUSED(registered);
    g_published = objects;
}
