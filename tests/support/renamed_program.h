#pragma once

#include <QString>

// `executable` linked into `directory` as `name` (at most 15 characters, as the process name is kept): a
// program started through the link runs under that name, so that the tests which wait until no process
// named sing-box runs never wait for it. Answers the link's path.
QString linkUnderName(const QString& executable, const QString& directory, const QString& name);
