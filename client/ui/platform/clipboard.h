#pragma once

#include <QString>

// Puts a text on the system clipboard without waiting for the platform to take it.
void putOnClipboard(const QString& text);
