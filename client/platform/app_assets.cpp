/*
 * Maps asset keys onto the compiled-in Qt resource tree, reads asset bytes and registers the
 * bundled .otf and .ttf files with the font database.
 */
#include "platform/app_assets.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>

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
    // Failing to open is taken to mean the key is absent, so the error names the key.
    if (!file.open(QIODevice::ReadOnly)) throw AppError("Asset not found: " + key);
    return file.readAll();
}

QStringList registerBundledFonts() {
    QStringList families;
    const QString folder = assetPath("assets/fonts");
    // Files are taken in name order, so the returned families follow file order.
    for (const QString& name : QDir(folder).entryList({"*.otf", "*.ttf"}, QDir::Files, QDir::Name)) {
        const int id = QFontDatabase::addApplicationFont(folder + "/" + name);
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            // Several files of one family, such as the Regular and Bold faces, add that family
            // once.
            if (!families.contains(family)) families.append(family);
        }
    }
    return families;
}
