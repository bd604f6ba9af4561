#include "tunnel/privileged/helper_privileged_channel.h"

#include <sys/socket.h>

#include <QCoro/QCoroLocalSocket>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QTimer>

#include "core/app_error.h"

using namespace helper_protocol;

namespace {

// Resumes when the socket has news (data or its end) or `limit` has passed. Waiting for data alone would
// sleep through a helper that closes right after half a line.
QCoro::Task<void> socketNews(QLocalSocket& socket, std::chrono::milliseconds limit) {
    QTimer wake;
    wake.setSingleShot(true);
    const auto now = [&wake] { wake.start(0); };
    QObject::connect(&socket, &QLocalSocket::readyRead, &wake, now);
    QObject::connect(&socket, &QLocalSocket::disconnected, &wake, now);
    wake.start(limit);
    co_await wake;
}

// The user of the process listening at the other end of `socket`, as the kernel recorded it.
std::optional<uid_t> listenerUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

// The helper reads no more than this of a request, so a larger document is refused here with a reason.
std::string withinHelperLimit(const QString& document) {
    const QByteArray bytes = document.toUtf8();
    if (bytes.size() > static_cast<qsizetype>(maxConfigurationSize))
        throw AppError("The tunnel configuration is larger than " + QString::number(maxConfigurationSize) +
                       " bytes");
    return bytes.toStdString();
}

}  // namespace

HelperPrivilegedChannel::HelperPrivilegedChannel(QString socketPath, QString corePath, uid_t helperUser,
                                                 std::chrono::milliseconds connectTimeout,
                                                 std::chrono::milliseconds replyTimeout)
    : socketPath_(std::move(socketPath)),
      corePath_(std::move(corePath)),
      helperUser_(helperUser),
      connectTimeout_(connectTimeout),
      replyTimeout_(replyTimeout) {}

std::optional<QString> HelperPrivilegedChannel::findCore(const QString& workingDirectory) const {
    Q_UNUSED(workingDirectory);
    return corePath_;
}

QCoro::Task<FittedDocument> HelperPrivilegedChannel::fitToCore(QString executable, QString document) {
    Q_UNUSED(executable);
    FittedDocument fitted{.document = std::move(document)};
    co_return fitted;
}

QCoro::Task<qint64> HelperPrivilegedChannel::launch(CoreLaunch launch) {
    Request request;
    request.id = nextId_++;
    request.operation = Operation::launchSingBox;
    request.configuration = withinHelperLimit(launch.document);
    const Reply reply = co_await _call(std::move(request));
    const auto& values = std::get<LaunchValues>(reply.values);
    if (values.processIdentifier < 1 && values.error) throw AppError(QString::fromStdString(*values.error));
    co_return values.processIdentifier;
}

// The helper knows one core only, the one it launched: `pid` selects nothing. A stop the helper turned
// down (the core was started by another user) raises AppError with the helper's reason.
QCoro::Task<void> HelperPrivilegedChannel::stopCore(qint64 pid) {
    Q_UNUSED(pid);
    // Requests are built in named variables: g++ 12 destroys a braced temporary inside a co_await twice.
    Request request;
    request.id = nextId_++;
    request.operation = Operation::stopSingBox;
    co_await _callForSuccess(std::move(request),
                             QStringLiteral("Privileged helper could not stop the tunnel core"));
}

QCoro::Task<void> HelperPrivilegedChannel::applyTrafficBlock(QStringList servers, bool localNetwork) {
    Request request;
    request.id = nextId_++;
    request.operation = Operation::applyTrafficBlock;
    for (const QString& server : servers) request.servers.push_back(server.toStdString());
    request.localNetwork = localNetwork;
    co_await _callForSuccess(std::move(request), QStringLiteral("Privileged helper could not block traffic"));
}

QCoro::Task<void> HelperPrivilegedChannel::removeTrafficBlock() {
    Request request;
    request.id = nextId_++;
    request.operation = Operation::removeTrafficBlock;
    co_await _callForSuccess(std::move(request),
                             QStringLiteral("Privileged helper could not remove the traffic block"));
}

QCoro::Task<void> HelperPrivilegedChannel::_callForSuccess(Request request, QString fallback) {
    const Reply reply = co_await _call(std::move(request));
    const auto& values = std::get<StopValues>(reply.values);
    if (!values.success) throw AppError(values.error ? QString::fromStdString(*values.error) : fallback);
}

// A core the helper still runs for a client of this user that is gone, or one its record names from an
// earlier run of the helper itself: a stop ends either. A core that another user started is theirs: the
// helper says that one runs but not its process, and it is left alone.
QCoro::Task<qint64> HelperPrivilegedChannel::stopLeftoverCore() {
    const StatusValues values = co_await _status();
    if (values.running && values.processIdentifier < 1) co_return 0;
    co_await stopCore(values.processIdentifier);
    co_return values.running ? values.processIdentifier : 0;
}

// The helper keeps its core's output in its own directory and reads the reason back itself.
QCoro::Task<std::optional<QString>> HelperPrivilegedChannel::startFailure() {
    const StatusValues values = co_await _status();
    if (!values.failure) co_return std::nullopt;
    co_return QString::fromStdString(*values.failure);
}

QCoro::Task<StatusValues> HelperPrivilegedChannel::_status() {
    Request request;
    request.id = nextId_++;
    request.operation = Operation::getStatus;
    const Reply reply = co_await _call(std::move(request));
    co_return std::get<StatusValues>(reply.values);
}

// The helper clears the core's routing itself once its core has ended without closing cleanly.
QCoro::Task<QString> HelperPrivilegedChannel::cleanUpAfterCore() {
    co_return QString();
}

QCoro::Task<Reply> HelperPrivilegedChannel::_call(Request request) {
    QLocalSocket socket;
    if (!co_await qCoro(socket).connectToServer(socketPath_, QIODevice::ReadWrite, connectTimeout_))
        throw AppError("Privileged helper not reachable at " + socketPath_ + ": " + socket.errorString());
    const auto listener = listenerUser(socket);
    if (listener != helperUser_)
        throw AppError("Privileged helper at " + socketPath_ + " is not run by " +
                       (helperUser_ == 0 ? QStringLiteral("root") : "user " + QString::number(helperUser_)) +
                       (listener ? " but by user " + QString::number(*listener) : QString()));
    socket.write(QByteArray::fromStdString(encodeRequest(request)) + '\n');
    socket.flush();

    const QDeadlineTimer deadline(replyTimeout_);
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > static_cast<qint64>(maxFrameSize))
            throw AppError("Privileged helper sent an oversized reply");
        if (socket.state() != QLocalSocket::ConnectedState)
            throw AppError("Privileged helper closed the connection without a reply");
        if (deadline.hasExpired()) throw AppError("Privileged helper did not reply in time");
        co_await socketNews(socket, std::chrono::milliseconds(deadline.remainingTime()));
    }
    const QByteArray line = socket.readLine().chopped(1);
    Reply reply;
    try {
        reply = decodeReply(line.toStdString(), request.operation);
    } catch (const ProtocolError& e) {
        throw AppError(QString("Privileged helper sent an unreadable reply: ") + e.what());
    }
    if (const auto* refusal = std::get_if<Refusal>(&reply.values))
        throw AppError("Privileged helper refused the request: " + QString::fromStdString(refusal->reason));
    if (reply.id != request.id) throw AppError("Privileged helper answered another request");
    co_return reply;
}
