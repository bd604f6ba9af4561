#pragma once

#include <QString>
#include <functional>
#include <utility>
#include <vector>

// One platform facility the client relies on and how to check that it is usable here.
struct PlatformFacility {
    QString name;
    // Raises AppError with the reason when the facility cannot serve.
    std::function<void()> check;
};

// The file-system locations (application-support and temporary directories), the preference store and
// the URL opener.
std::vector<PlatformFacility> platformFacilities();

// Checks each facility on its own. A failing one prints a console line naming it and the reason; the
// others and start-up go on.
void registerPlatformFacilities(const std::vector<PlatformFacility>& facilities = platformFacilities());
