#pragma once

#include <QString>

#include "account/auth_service.h"
#include "fast_engine_options.h"
#include "loopback_listener.h"
#include "nodes/subscription_service.h"
#include "recording_privileged_channel.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "signed_in_account.h"
#include "test_environment.h"
#include "tunnel/connection_controller.h"
#include "tunnel/vpn_service.h"

// The services behind every way of connecting, real and on a preference file of their own: settings,
// node list, session (signed in to an account server of its own, logging out as start-up has it: the
// tunnel stopped first, the node list following the session), the VPN service over the local privileged
// channel (recording what it launches), and the connection controller over them. The stand-in tunnel core
// sits where the engine looks for it and rule sets in the assets folder; a loopback listener stands ready as
// a server that answers. Whatever the test left running is shut down at the end, and a core that outlived
// that is reported.
struct ConnectionStack {
    explicit ConnectionStack(const DesktopVpnEngineOptions& engineOptions = fastEngineOptions());
    ~ConnectionStack();
    ConnectionStack(const ConnectionStack&) = delete;
    ConnectionStack& operator=(const ConnectionStack&) = delete;

    TestEnvironment env;
    QString dir;
    QString assets;
    PreferenceStore prefs;
    SettingsService settings;
    SubscriptionService subscription;
    AuthService auth;
    RecordingPrivilegedChannel channel;
    VpnService vpn;
    ConnectionController controller;
    LoopbackListener open;
    SignedInAccount account;
};
