#pragma once

#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "account/api_client.h"
#include "settings/preference_store.h"

// Files of the demo environment (tools/demo/demo.py) that the window benchmarks change for a child run.

inline QJsonObject readJson(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

inline void writeJson(const QString& path, const QJsonObject& object) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QJsonDocument(object).toJson());
}

// A preference folder whose file holds the demo account's credentials, sealed as the client keeps them.
// The driver takes the session bus away first, so that no desktop keychain is touched.
inline void storeDemoCredentials(const QString& configHome) {
    PreferenceStore prefs(configHome + "/Tunvexa/Tunvexa.conf");
    ApiClient client(prefs);
    QCoro::waitFor(client.saveCredentials(qEnvironmentVariable("TUNVEXA_DEMO_EMAIL"),
                                          qEnvironmentVariable("TUNVEXA_DEMO_PASSWORD")));
}

// Writes to `path` the demo environment's settings with the endpoint lists and the default account
// origin at `hole`, an address that accepts connections and never answers: a sign-in that waits.
inline void writeBlackHoledSettings(const QString& path, const QString& hole) {
    QJsonObject settings = readJson(qEnvironmentVariable("TUNVEXA_SETTINGS_FILE"));
    settings["defaultApiOrigin"] = hole;
    settings["endpointListUrls"] = QJsonArray{hole + "/a/logo.png", hole + "/b/logo.png"};
    writeJson(path, settings);
}
