#include <QGuiApplication>

#include "core/app_error.h"
#include "core/console.h"
#include "core/deliverable_settings.h"

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tunvexa");
    QCoreApplication::setApplicationName("Tunvexa");

    try {
        DeliverableSettings::load();
    } catch (const AppError& e) {
        consoleLine("[Main] " + e.message());
        return 2;
    }
    consoleLine("[Main] Tunvexa starting");
    return 0;
}
