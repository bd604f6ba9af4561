#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QTimer>

#include "core/app_error.h"
#include "core/console.h"
#include "core/deliverable_settings.h"
#include "core/detached_task.h"
#include "platform/autostart_entry.h"
#include "platform/descriptor_limit.h"
#include "platform/frame_pacing.h"
#include "platform/platform_facilities.h"
#include "startup.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

namespace {

QCoro::Task<void> start(Startup& startup) {
    try {
        co_await startup.run();
    } catch (const std::exception& e) {
        consoleLine("[Main] Start-up failed: " + AppError::textOf(e));
        QCoreApplication::exit(1);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    paceAnimationFrames();
    // The interface layer comes first, so that every platform facility can be used before any window.
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tunvexa");
    QCoreApplication::setApplicationName("Tunvexa");
    QCoreApplication::setApplicationVersion(TUNVEXA_VERSION);
    // Closing the window only hides it; the process ends through the tray's exit item.
    app.setQuitOnLastWindowClosed(false);

    try {
        DeliverableSettings::load();
    } catch (const AppError& e) {
        consoleLine("[Main] " + AppError::textOf(e));
        return 2;
    }
    registerPlatformFacilities();
    // The latency probe opens one socket per server at once.
    raiseDescriptorLimit();

    Startup::Options options;
    options.watchTerminationSignals = true;
    options.watchSystemEvents = true;
    // The start-at-login entry starts the client this way.
    options.startMinimized = app.arguments().contains(AutostartEntry::kStartMinimizedArgument);
    Startup startup(std::move(options));
    QTimer::singleShot(0, &startup, [&startup] { detach(start(startup), QStringLiteral("[Main] ")); });
    return app.exec();
}
