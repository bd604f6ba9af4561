#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// The settings of the deliverable: compiled-in development defaults, optionally replaced key by key by
// the JSON file that the environment variable TUNVEXA_SETTINGS_FILE names. Both the client and the
// helper read them through this one reader so that every tool and test speaks the same file.
struct DeliverableSettingsValues {
    std::string defaultApiOrigin;
    std::string authcodeKey;
    std::string pairDecodeKey;
    std::string endpointListKey;
    std::vector<std::string> endpointListUrls;
    std::string maskDomain;
    std::string remoteResolver;
    std::string localResolver;
    // The page the tunnel core's delay test fetches through each server while connected (https only).
    std::string delayTestUrl;
    std::string websiteUrl;
    std::string websiteLabel;
    std::string helperTeamId;
    std::string helperTrustAnchor;
    std::string helperSocketPath;
    std::string helperCorePath;
    std::string helperStateDirectory;
    // Whose members may change this computer's network through the helper where polkit does not answer.
    std::string helperNetworkGroup;
    std::string privilegedBackend;
};

// Raised for a settings file that cannot be read, is not a JSON object, or holds a key of the wrong type
// or an unknown key. The message names the file and the key.
class DeliverableSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

DeliverableSettingsValues compiledDeliverableSettings();

// Defaults with the overrides of `path` applied; throws DeliverableSettingsError.
DeliverableSettingsValues readDeliverableSettingsFile(const std::string& path);

// Defaults, or the file of TUNVEXA_SETTINGS_FILE when it is set and overrides are allowed.
DeliverableSettingsValues loadDeliverableSettings();
