#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

// The client's areas, each its own logging category so that QT_LOGGING_RULES can quiet or open one
// ("tunvexa.tunnel.debug=true", "tunvexa.account.info=false"). Every line still carries its component
// prefix ("[Auth] ", "[VPN] ", ...), and none carries a password, a sealed credential or a key.
Q_DECLARE_LOGGING_CATEGORY(lcMain)      // tunvexa.main: start-up and the application's facilities
Q_DECLARE_LOGGING_CATEGORY(lcSystem)    // tunvexa.system: sleep and network change notices
Q_DECLARE_LOGGING_CATEGORY(lcAccount)   // tunvexa.account: sign-in, the API and where it is found
Q_DECLARE_LOGGING_CATEGORY(lcSettings)  // tunvexa.settings: the preferences and what they switch
Q_DECLARE_LOGGING_CATEGORY(lcNodes)     // tunvexa.nodes: the server list and its latencies
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)    // tunvexa.tunnel: the tunnel core and its controller
Q_DECLARE_LOGGING_CATEGORY(lcHelper)  // tunvexa.helper: the tunnel core's process, run by the privileged side
Q_DECLARE_LOGGING_CATEGORY(lcUi)      // tunvexa.ui: the window, its screens and the tray

// For a line whose level is known only when it is written; the macros (qCInfo, ...) serve the others.
void logAt(const QLoggingCategory& category, QtMsgType level, const QString& line);
