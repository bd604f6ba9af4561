#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

// A copy of tests/fixtures/halvorn_client run as a separate process against the helper's socket: the
// process whose executable the helper checks.
class HalvornClient {
public:
    // Whom a client runs as: user, group and supplementary groups, which need no account.
    struct User {
        uid_t uid = 0;
        gid_t gid = 0;
        QList<gid_t> groups{};
    };

    HalvornClient(const QString& executable, const QString& socketPath);
    // Runs as `user` (the test must be root); the executable must be one `user` may run.
    HalvornClient(const QString& executable, const QString& socketPath, const User& user);
    // Runs `executable` with `arguments` as they are (one of the test client's other forms).
    HalvornClient(const QString& executable, const QStringList& arguments);
    ~HalvornClient();
    HalvornClient(const HalvornClient&) = delete;
    HalvornClient& operator=(const HalvornClient&) = delete;

    qint64 processId() const { return process_.processId(); }

    // Sends one request line and waits for the helper's next line; an empty object when none came.
    QJsonObject call(const QByteArray& line);
    void send(const QByteArray& line);
    // Sends `bytes` as they are, without a line end.
    void sendBytes(const QByteArray& bytes);
    // Waits for the helper's next line.
    QJsonObject next();
    // Sends `input`, ends the input and answers every line the helper sent until it closed.
    QList<QJsonObject> finish(const QByteArray& input = {});
    // Waits until the helper has closed the connection (without ending the input); answers whether it did.
    bool waitUntilClosed(int timeoutMs = 30'000);

    // A request line of the helper protocol.
    static QByteArray request(qint64 id, const QString& operation, const QJsonObject& arguments = {});
    // A launch of `configuration`; by default a document of the client's own.
    static QByteArray launchRequest(qint64 id, const QByteArray& configuration = {});

private:
    QProcess process_;
};
