#pragma once

class QObject;

// What start-up publishes to the window: the shell's state and the five observable services. Each is a
// QObject whose properties and invokable operations QML reads and calls; null leaves it out.
struct QmlPublished {
    QObject* shell = nullptr;
    QObject* settings = nullptr;
    QObject* auth = nullptr;
    QObject* vpn = nullptr;
    QObject* subscription = nullptr;
    QObject* log = nullptr;
};

// Makes the objects visible to QML as singletons of the module Tunvexa named after their types:
// `Shell`, `SettingsService`, `AuthService`, `VpnService`, `SubscriptionService`, `LogService`. Screens
// look a service up by its type and rebuild when it notifies. The objects stay owned by C++. A QML
// engine takes the objects published when it first uses one; publish before loading the window.
void publishToQml(const QmlPublished& objects);
