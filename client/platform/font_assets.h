#pragma once

#include <QByteArray>
#include <QString>

// Registers every typeface shipped in the application's resources (assets/fonts/) with the font
// database, so the window's typeface never depends on what the system has installed or on any
// download. Returns how many font files were registered.
int loadBundledFonts();

// The font file `data` with the weight class of its OS/2 table set to `weight` (100 to 900), or `data`
// unchanged when it has no such table. The shipped Sora files declare weights far below their real
// ones (96 for Regular, 160 for Bold), which would make every text pick the Bold face.
QByteArray withWeightClass(const QByteArray& data, int weight);

// The weight a font file's style name stands for ("Sora-SemiBold.otf" → 600), or 0 when its name
// carries no known style.
int weightOfStyleName(const QString& fileName);
