// The client half of the end-to-end run (run_e2e.py starts it inside the client's network namespace),
// or, as "helper-host", the helper that half talks to.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "client_driver.h"
#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "core/detached_task.h"
#include "executable_copy.h"
#include "helper_host.h"
#include "node_file.h"
#include "platform/app_paths.h"

namespace {

// Where the client measures servers with the core's delay test while connected, the test fetches the
// run's own web server, so the core never looks for its built-in page outside the namespaces.
template <typename Settings>
void useDelayTestUrl(Settings& settings, const QString& url) {
    if constexpr (requires { settings.delayTestUrl; }) settings.delayTestUrl = url;
}

void useSettings(const QCommandLineParser& options) {
    DeliverableSettings::load();
    DeliverableSettings settings = DeliverableSettings::current();
    settings.remoteResolver = options.value("remote-resolver");
    settings.localResolver = options.value("local-resolver");
    settings.privilegedBackend = options.value("backend");
    useDelayTestUrl(settings, options.value("delay-test-url"));
    if (settings.privilegedBackend == "helper") {
        settings.helperSocketPath = options.value("socket");
        settings.helperCorePath = options.value("core-slot");
    }
    DeliverableSettings::replace(settings);
}

// The local backend runs the core it finds in the application-support directory.
void placeLocalCore(const QString& core) {
    const QString slot = appSupportDirectory() + "/sing-box";
    if (QFile::exists(slot)) return;
    if (!copyExecutable(core, slot)) throw AppError("cannot copy the tunnel core to " + slot);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tunvexa");
    QCoreApplication::setApplicationName("Tunvexa");
    QCommandLineParser options;
    options.addPositionalArgument("role", "client or helper-host");
    for (const char* name : {"backend", "core", "rule-sets", "nodes", "remote-resolver", "local-resolver",
                             "socket", "core-slot", "delay-test-url"})
        options.addOption({name, name, "value"});
    options.process(app);
    const QString role = options.positionalArguments().value(0);
    if (role == "helper-host") return hostHelper(options.value("core"), options.value("rule-sets"));
    if (role != "client") {
        std::fputs("usage: tunvexa_e2e_client client|helper-host OPTIONS\n", stderr);
        return 2;
    }
    try {
        useSettings(options);
        if (options.value("backend") == "local") placeLocalCore(options.value("core"));
        ClientDriver driver(readNodeFile(options.value("nodes")), options.value("rule-sets"));
        detach(driver.begin(), lcTunnel(), "[E2E] ");
        return QCoreApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "client: %s\n", error.what());
        return 1;
    }
}
