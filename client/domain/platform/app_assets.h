#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The application's assets (pictures, typefaces, rule sets) are compiled into the program as Qt
// resources under their asset keys, such as "assets/flags/jp.png" or "assets/rule-sets/geoip-cn.srs".

// ":/" + key, for QFile, QImage and QIcon.
QString assetPath(const QString& key);
// "qrc:/" + key, for image sources in QML.
QUrl assetUrl(const QString& key);
bool assetExists(const QString& key);
// The asset's bytes; throws AppError naming the key when the program holds no such asset.
QByteArray loadAsset(const QString& key);
