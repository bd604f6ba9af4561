/*
 * Registers the fonts bundled under :/assets/fonts with Qt's font database, either on the calling
 * thread or on a worker thread. Each file's style suffix picks a weight, which is written into its
 * OS/2 table before registration. Unreadable, empty or rejected files are collected as failures
 * instead of stopping the scan. Failures are reported separately, so a background load can leave
 * the logging to the caller's thread.
 */
#include "platform/font_assets.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QtEndian>

#include "core/log_categories.h"

QByteArray withWeightClass(const QByteArray& data, int weight) {
    // An sfnt file: a 12-byte header whose bytes 4-5 count the tables, then one 16-byte record per
    // table (tag, checksum, offset, length). usWeightClass is the 16-bit value at offset 4 of OS/2.
    if (data.size() < 12) return data;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const int tables = qFromBigEndian<quint16>(bytes + 4);
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = 12 + qsizetype(i) * 16;
        // A table directory cut short by the end of the file leaves the data untouched.
        if (record + 16 > data.size()) return data;
        if (data.mid(record, 4) != "OS/2") continue;
        const quint32 offset = qFromBigEndian<quint32>(bytes + record + 8);
        // offset + 6 covers the two weight bytes at offset + 4; an offset of 200 needs at least
        // 206 bytes.
        if (qsizetype(offset) + 6 > data.size()) return data;
        // The patch is made on a copy, so the caller's bytes stay as they were.
        QByteArray patched = data;
        qToBigEndian<quint16>(quint16(weight), reinterpret_cast<uchar*>(patched.data()) + offset + 4);
        return patched;
    }
    return data;
}

int weightOfStyleName(const QString& fileName) {
    static const QList<std::pair<QString, int>> styles = {
        {"ExtraLight", 200}, {"ExtraBold", 800}, {"SemiBold", 600}, {"Thin", 100},  {"Light", 300},
        {"Regular", 400},    {"Medium", 500},    {"Bold", 700},     {"Black", 900},
    };
    // The last dash-separated part of the base name is the style: Sora-SemiBold.otf gives
    // SemiBold, which maps to 600, and a name without a dash is compared whole.
    const QString style = QFileInfo(fileName).completeBaseName().section('-', -1);
    for (const auto& [name, weight] : styles)
        if (style.compare(name, Qt::CaseInsensitive) == 0) return weight;
    return 0;
}

namespace {

BundledFonts registerBundledFonts() {
    BundledFonts fonts;
    QDirIterator files(":/assets/fonts", {"*.ttf", "*.otf", "*.ttc"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // A weight of 0 skips patching, so a file with an unknown style is registered as shipped.
        if (const int weight = weightOfStyleName(path)) data = withWeightClass(data, weight);
        if (!data.isEmpty() && QFontDatabase::addApplicationFontFromData(data) >= 0)
            ++fonts.loaded;
        else
            fonts.failed << path;
    }
    return fonts;
}

}  // namespace

void reportFontFailures(const BundledFonts& fonts) {
    for (const QString& path : fonts.failed)
        qCWarning(lcMain).noquote() << "[Main] Could not load the typeface " + path;
}

int loadBundledFonts() {
    const BundledFonts fonts = registerBundledFonts();
    reportFontFailures(fonts);
    return fonts.loaded;
}

std::future<BundledFonts> loadBundledFontsInBackground() {
    return std::async(std::launch::async, [] {
        BundledFonts fonts = registerBundledFonts();
        // The font database may be used from any thread; the list it builds here serves them all.
        QFontDatabase::families();
        return fonts;
    });
}
