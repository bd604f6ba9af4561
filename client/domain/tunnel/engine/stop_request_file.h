#pragma once

#include <QString>

// The stop-request file: "TMPDIR" (or "/tmp/" when it is unset or empty) immediately followed by
// "whm-stop"; no separator is added, so a TMPDIR without a trailing "/" glues the name to its last part.
QString stopRequestFilePath();

// Writes "stop" to the stop-request file. The file usually lies in a directory other users can write
// to, so whatever is at the path is removed and a new file is created with owner-only permissions
// without following a symbolic link: nobody can make the client write through a link or into a file
// they own. Answers whether the request was written.
bool writeStopRequestFile();
