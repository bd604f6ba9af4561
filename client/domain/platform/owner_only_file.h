#pragma once

#include <QByteArray>
#include <QString>

// Writes `content` as a new file at `path` that is readable and writable by its owner only from the
// moment it exists: whatever was at the path (a file, or a link planted there) is removed first, and the
// file is created exclusively with mode 0600 without following a link, so no other user can open it
// during the write, and nothing is ever written through a link or into someone else's file. Raises
// AppError ("Cannot write PATH: REASON") when the file cannot be made or written completely.
void writeOwnerOnlyFile(const QString& path, const QByteArray& content);
