#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include "core/app_error.h"

namespace {

constexpr int kHandOverLimitMs = 2000;
const QByteArray kShowRequest = QByteArrayLiteral("show\n");

// Held while a start decides whether it is the first: two starts at the same moment would otherwise
// both find no copy answering, and the second would remove the first's fresh socket.
class ClaimLock {
public:
    explicit ClaimLock(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~ClaimLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    ClaimLock(const ClaimLock&) = delete;
    ClaimLock& operator=(const ClaimLock&) = delete;

private:
    int fd_;
};

}  // namespace

QString SingleInstance::defaultDirectory() {
    if (const QString chosen = qEnvironmentVariable("TUNVEXA_INSTANCE_DIR"); !chosen.isEmpty()) return chosen;
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); !runtime.isEmpty()) return runtime;
    // Where a name in the shared temporary directory could be anyone's, only a directory this user made
    // and no one else can enter will do.
    const QString own = QDir::tempPath() + QStringLiteral("/tunvexa-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(own);
    ::mkdir(path.constData(), 0700);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        throw AppError(own + " is not a directory of this user's alone; set XDG_RUNTIME_DIR");
    return own;
}

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent), path_(directory + QStringLiteral("/tunvexa-%1.instance").arg(::getuid())) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = server_.nextPendingConnection()) _answer(connection);
    });
}

SingleInstance::Claim SingleInstance::claim() {
    const ClaimLock lock(path_ + QStringLiteral(".lock"));
    if (_handOver()) return Claim::handedOver;
    // Nobody answered: the socket file, if any, is a dead copy's.
    QLocalServer::removeServer(path_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path_)) throw AppError("Cannot listen on " + path_ + ": " + server_.errorString());
    return Claim::first;
}

bool SingleInstance::_handOver() const {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(kHandOverLimitMs)) return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(kHandOverLimitMs)) return false;
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::_answer(QLocalSocket* connection) {
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
        if (!connection->canReadLine() && connection->bytesAvailable() < kShowRequest.size()) return;
        // Only the one request exists; anything else is ignored.
        if (connection->readLine(kShowRequest.size() + 1) == kShowRequest) emit showRequested();
        connection->disconnectFromServer();
    });
}
