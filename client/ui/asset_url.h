#pragma once

#include <QString>

// The address under which the screens load an asset key such as "assets/icons/logo.png": the assets
// are compiled into the application's resources at ":/assets/...".
inline QString assetUrl(const QString& key) {
    return QStringLiteral("qrc:/") + key;
}
