/*
 * Lists the facilities the client needs, each paired with a check that throws AppError with a
 * reason. It then runs every check in turn and turns each failure into a warning instead of
 * stopping start-up. The checks are plain functions, so a caller can pass its own list to
 * registerPlatformFacilities.
 */
#include "platform/platform_facilities.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "core/app_error.h"
#include "core/log_categories.h"
#include "platform/app_paths.h"

namespace {

void checkLocations() {
    const QString support = appSupportDirectory();
    if (support.isEmpty() || !QFileInfo(support).isWritable())
        throw AppError("the application-support directory \"" + support + "\" cannot be written");
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    // The temporary directory only has to exist as a directory; only the support directory is
    // checked for being writable.
    if (temp.isEmpty() || !QFileInfo(temp).isDir())
        throw AppError("the temporary directory \"" + temp + "\" does not exist");
}

void checkPreferences() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Tunvexa", "Tunvexa");
    if (!settings.isWritable())
        throw AppError("the preference file " + settings.fileName() + " cannot be written");
}

void checkUrlOpener() {
    if (QStandardPaths::findExecutable("xdg-open").isEmpty())
        throw AppError("xdg-open, which opens web addresses in the default browser, is not installed");
}

}  // namespace

std::vector<PlatformFacility> platformFacilities() {
    return {{"file-system locations", checkLocations},
            {"preference store", checkPreferences},
            {"URL opener", checkUrlOpener}};
}

void registerPlatformFacilities(const std::vector<PlatformFacility>& facilities) {
    for (const PlatformFacility& facility : facilities) {
        try {
            facility.check();
        } catch (const std::exception& e) {
            qCWarning(lcMain).noquote()
                << "[Main] The " + facility.name + " facility failed to register: " + AppError::textOf(e) +
                       ". The application may not work as expected until this facility is removed.";
        }
    }
}
