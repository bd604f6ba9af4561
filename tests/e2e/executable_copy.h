#pragma once

#include <QString>

// Copies the program `from` to `to` (replacing what was there) as rwxr-xr-x. False when it could not.
bool copyExecutable(const QString& from, const QString& to);
