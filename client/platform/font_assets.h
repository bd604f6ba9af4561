#pragma once

// Registers every typeface shipped in the application's resources (assets/fonts/) with the font
// database, so the window's typeface never depends on what the system has installed or on any
// download. Returns how many font files were registered.
int loadBundledFonts();
