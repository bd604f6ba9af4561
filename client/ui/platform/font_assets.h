#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <future>

// Registers every typeface shipped in the application's resources (assets/fonts/) with the font
// database, so the window's typeface never depends on what the system has installed or on any
// download. Returns how many font files were registered.
int loadBundledFonts();

// What registering the bundled typefaces came to.
struct BundledFonts {
    int loaded = 0;
    QStringList failed;  // resource paths of the files that could not be registered
};

// The registration of loadBundledFonts on a worker thread, which then also builds the system font
// list, the slow part of the first text a process lays out. Start-up goes on meanwhile and takes the
// result before its first screen, reporting the failures with reportFontFailures on its own thread.
std::future<BundledFonts> loadBundledFontsInBackground();
void reportFontFailures(const BundledFonts& fonts);

// The font file `data` with the weight class of its OS/2 table set to `weight` (100 to 900), or `data`
// unchanged when it has no such table. The shipped Sora files declare weights far below their real
// ones (96 for Regular, 160 for Bold), which would make every text pick the Bold face.
QByteArray withWeightClass(const QByteArray& data, int weight);

// The weight a font file's style name stands for ("Sora-SemiBold.otf" → 600), or 0 when its name
// carries no known style.
int weightOfStyleName(const QString& fileName);
