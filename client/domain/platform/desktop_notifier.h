#pragma once

#include <QString>
#include <memory>

// One notice for the desktop's notification area.
struct DesktopNotification {
    enum class Urgency {
        normal,
        // Stays until the user dismisses it, where the desktop offers that.
        critical,
    };
    QString summary;
    QString body;
    Urgency urgency = Urgency::normal;
};

// Shows notices through the platform's notification service. Where there is none, nothing fails: the
// notice is dropped and the first one dropped is logged.
//   Linux  org.freedesktop.Notifications on the session bus (freedesktop_notifier.h)
//   macOS  the user notification centre (docs/macos.md)
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Hands the notice on without waiting for the desktop.
    virtual void show(const DesktopNotification& notification) = 0;
};

// The platform's notifier; notices carry the application's name `appName`.
std::unique_ptr<DesktopNotifier> makeDesktopNotifier(const QString& appName);
