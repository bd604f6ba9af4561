// A program linked to the domain library alone: it makes the services that need no window, of every
// feature (account, node list, settings, log store, and the tunnel with both privileged backends and
// its recheck on system events), so that the link fails if one of them still calls into Qt Gui, and the
// check beside it reads which Qt libraries the program loads.
#include <QCoreApplication>
#include <QTemporaryDir>

#include "account/auth_service.h"
#include "core/deliverable_settings.h"
#include "logs/log_service.h"
#include "nodes/subscription_service.h"
#include "platform/system_events.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "tunnel/connection_controller.h"
#include "tunnel/connection_state_logger.h"
#include "tunnel/privileged/privileged_channel.h"
#include "tunnel/tunnel_recheck.h"
#include "tunnel/vpn_service.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    PreferenceStore prefs(home.filePath("Tunvexa.conf"));
    AuthService auth(prefs);
    SettingsService settings(prefs);
    SubscriptionService subscription(prefs);
    LogService log;
    const auto channel = makePrivilegedChannel(DeliverableSettings::current());
    VpnService vpn(*channel);
    ConnectionController controller(auth, settings, subscription, vpn);
    ConnectionStateLogger stateLogger(log);
    SystemEvents events;
    TunnelRecheck recheck(events, controller, vpn, subscription);
    return auth.isAuthenticated() ? 1 : 0;
}
