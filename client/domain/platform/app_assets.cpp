/*
 * Maps asset keys to Qt resource paths and URLs, and reads an asset's bytes, turning a failed open
 * into an AppError.
 */
#include "platform/app_assets.h"

#include <QFile>

#include "core/app_error.h"

QString assetPath(const QString& key) {
    return ":/" + key;
}

QUrl assetUrl(const QString& key) {
    return QUrl("qrc:/" + key);
}

bool assetExists(const QString& key) {
    return QFile::exists(assetPath(key));
}

QByteArray loadAsset(const QString& key) {
    QFile file(assetPath(key));
    if (!file.open(QIODevice::ReadOnly)) throw AppError("Asset not found: " + key);
    return file.readAll();
}
