#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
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

// Makes the bundled typefaces (the Sora family) known to every font lookup and returns the families
// added. Run once before the first window is built. Glyphs Sora lacks, the Chinese ones in particular,
// come from the platform's fallback fonts (PingFang SC on macOS, WenQuanYi Micro Hei on Linux).
QStringList registerBundledFonts();
