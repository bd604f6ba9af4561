#include "tunnel/engine/stop_request_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

QString stopRequestFilePath() {
    const QString tmp = qEnvironmentVariable("TMPDIR");
    return (tmp.isEmpty() ? QStringLiteral("/tmp/") : tmp) + QStringLiteral("whm-stop");
}

bool writeStopRequestFile() {
    const QByteArray path = QFile::encodeName(stopRequestFilePath());
    if (::unlink(path.constData()) != 0 && errno != ENOENT) return false;
    // O_EXCL with O_CREAT fails on any existing entry, a symbolic link included, so a link or file
    // planted between the unlink and the open is never written through.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char content[] = "stop";
    const ssize_t written = ::write(fd, content, sizeof content - 1);
    const bool closed = ::close(fd) == 0;
    return written == static_cast<ssize_t>(sizeof content - 1) && closed;
}
