#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QTimer>
#include <memory>

#include "core/app_error.h"
#include "core/console.h"
#include "core/deliverable_settings.h"
#include "core/detached_task.h"
#include "core/log_categories.h"
#include "platform/autostart_entry.h"
#include "platform/descriptor_limit.h"
#include "platform/frame_pacing.h"
#include "platform/platform_facilities.h"
#include "platform/single_instance.h"
#include "startup.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

namespace {

QCoro::Task<void> start(Startup& startup) {
    try {
        co_await startup.run();
    } catch (const std::exception& e) {
        qCCritical(lcMain).noquote() << "[Main] Start-up failed: " + AppError::textOf(e);
        QCoreApplication::exit(1);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    qInstallMessageHandler(writeConsoleLine);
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
        qCCritical(lcMain).noquote() << "[Main] " + AppError::textOf(e);
        return 2;
    }
    registerPlatformFacilities();
    // The latency probe opens one socket per server at once.
    raiseDescriptorLimit();

    // Before anything that acts on the tunnel: a second copy's start-up would take the first copy's
    // running core for a leftover and stop it.
    std::unique_ptr<SingleInstance> instance;
    try {
        instance = std::make_unique<SingleInstance>(SingleInstance::defaultDirectory());
        if (instance->claim() == SingleInstance::Claim::handedOver) {
            qCInfo(lcMain).noquote()
                << "[Main] The client already runs for this user: its window is shown instead";
            return 0;
        }
    } catch (const AppError& e) {
        qCWarning(lcMain).noquote() << "[Main] Cannot make sure that no other copy of the client runs: " +
                                           AppError::textOf(e);
        return 2;
    }

    Startup::Options options;
    options.watchTerminationSignals = true;
    options.watchSystemEvents = true;
    // The start-at-login entry starts the client this way.
    options.startMinimized = app.arguments().contains(AutostartEntry::kStartMinimizedArgument);
    Startup startup(std::move(options));
    QObject::connect(instance.get(), &SingleInstance::showRequested, &startup, [&startup] {
        qCInfo(lcMain).noquote() << "[Main] Started again: showing the window";
        startup.showWindow();
    });
    QTimer::singleShot(0, &startup,
                       [&startup] { detach(start(startup), lcMain(), QStringLiteral("[Main] ")); });
    return app.exec();
}
