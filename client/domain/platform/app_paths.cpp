/*
 * Locates the application-data directory and makes it with mode 0700; an existing one that this
 * user owns but with other permission bits is narrowed to 0700.
 */
#include "platform/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr mode_t kOwnerOnly = S_IRWXU;

void makeOwnerOnlyDirectory(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), kOwnerOnly) == 0) return;
    struct stat info {};
    // A path that is not a directory, or belongs to another user, is left as it is; chmod's
    // failure is ignored.
    if (::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 07777) != kOwnerOnly)
        ::chmod(name.constData(), kOwnerOnly);
}

}  // namespace

QString appSupportDirectory() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    makeOwnerOnlyDirectory(path);
    return path;
}
