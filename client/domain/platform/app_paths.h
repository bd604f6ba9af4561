#pragma once

#include <QString>

// The user's application-support directory (QStandardPaths::AppDataLocation: on Linux under
// XDG_DATA_HOME), created with its parents when missing. Tests redirect it through XDG_DATA_HOME.
QString appSupportDirectory();
