#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "deliverable_defaults.h"
#include "deliverable_settings_file.h"
#include "helper_delegate.h"
#include "helper_identity.h"
#include "platform/socket_listener.h"
#include "platform/state_directory.h"
#include "platform/system_log.h"

namespace {

// The one delegate, alive for the whole process so the weak references taken to it never lapse.
std::shared_ptr<HelperDelegate> helperDelegate;

// A period the environment variable `name` (1 to 3600000 ms) overrides, so that tests need not wait for
// it: HALVORN_IDLE_TIMEOUT_MS for how long a connection may take to send a request,
// HALVORN_OUTPUT_CHECK_MS for how often the core's output is kept within its size.
std::chrono::milliseconds period(const char* name, std::chrono::milliseconds fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 3'600'000) return fallback;
    return std::chrono::milliseconds(value);
}

// polkit's checking program, which HALVORN_POLKIT_CHECKER replaces where the settings may be overridden,
// so that tests can answer for polkit (whose daemon they cannot run) with a program of their own.
std::string polkitChecker(std::string fallback) {
    const char* path = std::getenv("HALVORN_POLKIT_CHECKER");
    if (!deliverable_defaults::allowSettingsOverride || path == nullptr || *path == '\0') return fallback;
    return path;
}

}  // namespace

int main() {
    // Files the helper makes are root's alone unless it says otherwise.
    ::umask(077);
    // The termination signals are taken by the main thread alone (below), so that the tunnel core is
    // stopped before the helper ends; every thread started from here on inherits the mask.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);

    DeliverableSettingsValues settings;
    try {
        settings = loadDeliverableSettings();
    } catch (const DeliverableSettingsError& e) {
        systemLog(LogPriority::error, std::string("[Halvorn] ") + e.what());
        return EXIT_FAILURE;
    }

    std::optional<StateDirectory> state;
    try {
        state = StateDirectory::open(settings.helperStateDirectory);
    } catch (const StateDirectory::SetupError& e) {
        systemLog(LogPriority::error, std::string("[Halvorn] Cannot use the state directory: ") + e.what());
        return EXIT_FAILURE;
    }
    HelperDelegate::Settings delegateSettings{settings.helperTeamId, settings.helperTrustAnchor,
                                              settings.helperCorePath};
    delegateSettings.outputCheckPeriod =
        period("HALVORN_OUTPUT_CHECK_MS", delegateSettings.outputCheckPeriod);
    auto& authority = delegateSettings.networkAuthority;
    authority.actionIdentifier = deliverable_defaults::helperNetworkAction;
    authority.groupName = settings.helperNetworkGroup;
    authority.checkerPath = polkitChecker(authority.checkerPath);
    helperDelegate = std::make_shared<HelperDelegate>(std::move(delegateSettings), std::move(*state));
    helperDelegate->stopLeftoverCore();
    helperDelegate->removeLeftoverBlock();
    const std::string serviceName = helper_identity::serviceName;

    std::unique_ptr<SocketListener> listener;
    try {
        listener = std::make_unique<SocketListener>(SocketListener::Options{
            settings.helperSocketPath, period("HALVORN_IDLE_TIMEOUT_MS", std::chrono::milliseconds(30'000))});
    } catch (const SocketListener::SetupError& e) {
        systemLog(LogPriority::error, std::string("[Halvorn] Cannot listen: ") + e.what());
        return EXIT_FAILURE;
    }
    listener->setDelegate(helperDelegate.get());
    listener->resume();
    systemLog(LogPriority::info,
              "[Halvorn] Started, listening on " + serviceName + " (" + settings.helperSocketPath + ")");

    // Everything else happens on the listener's and the connections' threads; this one waits for the
    // system to stop the helper, and then stops the tunnel core first.
    int signal = 0;
    while (sigwait(&termination, &signal) != 0) {
    }
    systemLog(LogPriority::info, "[Halvorn] Stopping on signal " + std::to_string(signal));
    // First no more clients, then the core. Stopping the core starts commands of its own (the routing
    // clean-up): a child caught between its start and its program by this process's end would otherwise
    // keep the socket listening after the helper is gone, and a helper started next would take it for a
    // live one.
    listener->stopListening();
    helperDelegate->shutdown();
    // Connection threads may still be running: end without running destructors under them.
    std::_Exit(EXIT_SUCCESS);
}
