/*
 * Picks the privileged-channel backend from the settings' privilegedBackend string; the helper
 * gets its socket and core paths, and every other constructor argument keeps its default.
 */
#include "tunnel/privileged/privileged_channel.h"

#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "tunnel/privileged/helper_privileged_channel.h"
#include "tunnel/privileged/local_privileged_channel.h"

std::unique_ptr<PrivilegedChannel> makePrivilegedChannel(const DeliverableSettings& settings) {
    if (settings.privilegedBackend == "local") return std::make_unique<LocalPrivilegedChannel>();
    if (settings.privilegedBackend == "helper")
        return std::make_unique<HelperPrivilegedChannel>(settings.helperSocketPath, settings.helperCorePath);
    // Any other value, an empty one included, raises rather than falling back to a backend.
    throw AppError("Unknown privileged backend: " + settings.privilegedBackend);
}
