// A program linked to the domain library alone: it makes the services that need no window, so that the
// link fails if one of them still calls into Qt Gui, and the check beside it reads which Qt libraries
// the program loads.
#include <QCoreApplication>
#include <QTemporaryDir>

#include "platform/preference_store.h"
#include "services/auth_service.h"
#include "services/log_service.h"
#include "services/settings_service.h"
#include "services/subscription_service.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    PreferenceStore prefs(home.filePath("Tunvexa.conf"));
    AuthService auth(prefs);
    SettingsService settings(prefs);
    SubscriptionService subscription(prefs);
    LogService log;
    return auth.isAuthenticated() ? 1 : 0;
}
