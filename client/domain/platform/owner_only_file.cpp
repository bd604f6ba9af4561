#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "core/app_error.h"

namespace {

[[noreturn]] void fail(const QString& path, int error) {
    throw AppError("Cannot write " + path + ": " + QString::fromLocal8Bit(std::strerror(error)));
}

// A write may take only part of the bytes, or be interrupted before it took any: the rest follows.
int writeAll(int fd, const QByteArray& content) {
    const char* next = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;
        next += written;
        left -= written;
    }
    return 0;
}

}  // namespace

void writeOwnerOnlyFile(const QString& path, const QByteArray& content) {
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) != 0 && errno != ENOENT) fail(path, errno);
    // O_EXCL fails on any entry that appeared since the unlink, a link included: the file written is
    // always the one made here, born 0600 (the umask can only narrow it).
    int fd;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(path, errno);
    const int writeError = writeAll(fd, content);
    // The bytes may reach the disk only at close (a network file system): its failure is the write's.
    const int closeError = ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    if (writeError != 0 || closeError != 0) {
        ::unlink(name.constData());
        fail(path, writeError != 0 ? writeError : closeError);
    }
}
