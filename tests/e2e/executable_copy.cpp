/*
 * Replaces the destination with a copy of the source and marks it readable and executable by
 * everyone, answering false when either step fails.
 */
#include "executable_copy.h"

#include <QFile>

bool copyExecutable(const QString& from, const QString& to) {
    // Removing first matters because QFile::copy refuses to overwrite an existing file.
    QFile::remove(to);
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                         QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther);
}
