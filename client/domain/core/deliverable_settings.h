#pragma once

#include <QString>
#include <QStringList>

// The settings of the deliverable as the client uses them. `load` reads them once at start-up (defaults,
// or the TUNVEXA_SETTINGS_FILE override) and raises AppError naming the key when the file is unusable.
struct DeliverableSettings {
    QString defaultApiOrigin;
    QString authcodeKey;
    QString pairDecodeKey;
    QString endpointListKey;
    QStringList endpointListUrls;
    QString maskDomain;
    QString remoteResolver;
    QString localResolver;
    QString delayTestUrl;
    QString websiteUrl;
    QString websiteLabel;
    QString helperTeamId;
    QString helperTrustAnchor;
    QString helperSocketPath;
    QString helperCorePath;
    QString helperStateDirectory;
    QString privilegedBackend;

    // The values in force: the compiled defaults until `load` or `replace` runs.
    static const DeliverableSettings& current();
    static void load();
    // Tests swap in their own values.
    static void replace(const DeliverableSettings& settings);
};
