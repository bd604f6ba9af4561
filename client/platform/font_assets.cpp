/*
 * Walks the font resource folder and its subfolders, registers each font file, counts successes
 * and logs each file that fails.
 */
#include "platform/font_assets.h"

#include <QDirIterator>
#include <QFontDatabase>

#include "core/console.h"

int loadBundledFonts() {
    int loaded = 0;
    QDirIterator files(":/assets/fonts", {"*.ttf", "*.otf", "*.ttc"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // addApplicationFont answers -1 for a file it cannot read.
        if (QFontDatabase::addApplicationFont(path) >= 0)
            ++loaded;
        else
            consoleLine("[Main] Could not load the typeface " + path);
    }
    return loaded;
}
