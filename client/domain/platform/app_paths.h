#pragma once

#include <QString>

// The user's application-support directory (QStandardPaths::AppDataLocation: on Linux under
// XDG_DATA_HOME), created with its parents when missing. It holds the tunnel core's configuration (the
// servers' credentials) while connected, so it is its owner's alone: made with mode 0700, and narrowed
// to 0700 when an earlier version left it open to others (the start-up check of the file-system
// locations asks for it first). Tests redirect it through XDG_DATA_HOME.
QString appSupportDirectory();
