/*
 * Sends each notice as an asynchronous Notify call on the session bus and logs only the first
 * reason a notice could not be shown. show() checks the bus, builds the call's eight arguments and
 * hands the pending reply to a watcher owned by this object. The watcher's finished handler frees
 * it and passes any error reply to _noteUnavailable. That same method also serves the no-bus path,
 * and both share the unavailableLogged_ flag.
 */
#include "platform/freedesktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>
#include <utility>

#include "core/log_categories.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The installed icon and desktop entry (packaging/), by which the desktop groups our notices.
const QString kDesktopEntry = QStringLiteral("com.tunvexa.client");

// The notification specification's urgency byte: 1 normal, 2 critical.
uchar urgencyByte(DesktopNotification::Urgency urgency) {
    // Critical maps to 2 and normal to 1; a uchar is returned so the hint travels as a byte.
    return urgency == DesktopNotification::Urgency::critical ? 2 : 1;
}

}  // namespace

FreedesktopNotifier::FreedesktopNotifier(QString appName, QObject* parent)
    : QObject(parent), appName_(std::move(appName)) {}

void FreedesktopNotifier::show(const DesktopNotification& notification) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        _noteUnavailable("no session bus: " + bus.lastError().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(urgencyByte(notification.urgency))},
        {QStringLiteral("desktop-entry"), kDesktopEntry}};
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the desktop's).
    call << appName_ << 0u << kDesktopEntry << notification.summary << notification.body << QStringList()
         << hints << -1;
    // The watcher is parented to this notifier, so it is freed with the notifier even if no reply
    // ever arrives.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (done->isError()) _noteUnavailable(done->error().message());
    });
}

void FreedesktopNotifier::_noteUnavailable(const QString& reason) {
    // std::exchange sets the flag and returns its old value, so only the first failure of either
    // kind is logged.
    if (std::exchange(unavailableLogged_, true)) return;
    qCDebug(lcUi).noquote() << "[Notifications] Desktop notifications are not shown: " + reason;
}

std::unique_ptr<DesktopNotifier> makeDesktopNotifier(const QString& appName) {
    return std::make_unique<FreedesktopNotifier>(appName);
}
