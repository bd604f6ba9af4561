#include "connection_stack.h"

#include <QCoro/QCoroTask>

#include "platform/app_paths.h"
#include "standin_tunnel_core.h"

using namespace std::chrono_literals;

ConnectionStack::ConnectionStack(const DesktopVpnEngineOptions& engineOptions)
    : dir(appSupportDirectory()),
      assets(env.file("assets")),
      prefs(env.file("preferences.ini")),
      settings(prefs),
      subscription(prefs, 1500ms),
      auth(prefs),
      vpn(channel, engineOptions, assets),
      controller(auth, settings, subscription, vpn) {
    StandInTunnelCore::writeRuleSets(assets);
    StandInTunnelCore::installInto(dir);
    // Logout waits for the tunnel to stop before it finishes.
    auth.onLogout = [this]() -> QCoro::Task<void> { co_await vpn.stop(); };
    QObject::connect(&auth, &Observable::changed, &controller, &ConnectionController::handOverNodes);
    // Sign-in comes after the connect above, so its session change already reaches handOverNodes.
    // A failed sign-in aborts the test.
    if (!account.signIn(auth))
        qFatal("The stack's session did not sign in: %s", qPrintable(account.errorString()));
}

ConnectionStack::~ConnectionStack() {
    // A reconnect the test did not wait for must not leave a tunnel core behind.
    channel.launchFailure = "the test is over";
    QCoro::waitFor(vpn.shutdown());
    // This only warns; it does not end the core.
    if (!channel.endLaunched()) qWarning("a tunnel core the test launched is still running");
}
