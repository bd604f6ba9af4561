/*
 * Drives a test client process through its stdin and stdout. Requests go out as compact JSON
 * lines, and replies come back one line at a time, each parsed into an object. The constructors
 * start the client either directly or under another identity. The destructor kills the client if
 * it still runs.
 */
#include "halvorn_client.h"

#include <grp.h>
#include <unistd.h>

#include "client_core_document.h"

#include <QJsonDocument>

namespace {

// Input that is not valid JSON, or is JSON but not an object, gives an empty object.
QJsonObject parse(const QByteArray& line) {
    return QJsonDocument::fromJson(line).object();
}

}  // namespace

HalvornClient::HalvornClient(const QString& executable, const QString& socketPath) {
    process_.start(executable, {socketPath});
    process_.waitForStarted(30'000);
}

HalvornClient::HalvornClient(const QString& executable, const QString& socketPath, const User& user) {
    // Between fork and exec: the groups first, while the process may still change them.
    process_.setChildProcessModifier([user] {
        // setgid goes before setuid too, because once the uid is dropped the gid can no longer be
        // changed.
        if (::setgroups(static_cast<std::size_t>(user.groups.size()), user.groups.data()) != 0 ||
            ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
            ::_exit(126);
    });
    process_.start(executable, {socketPath});
    process_.waitForStarted(30'000);
}

HalvornClient::HalvornClient(const QString& executable, const QStringList& arguments) {
    process_.start(executable, arguments);
    process_.waitForStarted(30'000);
}

HalvornClient::~HalvornClient() {
    // A client that has already ended needs no kill.
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(30'000);
}

QJsonObject HalvornClient::call(const QByteArray& line) {
    send(line);
    return next();
}

void HalvornClient::send(const QByteArray& line) {
    // The newline is the line end the helper reads requests by.
    sendBytes(line + "\n");
}

void HalvornClient::sendBytes(const QByteArray& bytes) {
    process_.write(bytes);
    process_.waitForBytesWritten(30'000);
}

QJsonObject HalvornClient::next() {
    // Waits only while no whole line is buffered. Any 30 s stretch with no new data gives an empty
    // object.
    while (!process_.canReadLine())
        if (!process_.waitForReadyRead(30'000)) return {};
    return parse(process_.readLine());
}

QList<QJsonObject> HalvornClient::finish(const QByteArray& input) {
    process_.write(input);
    // Closing stdin ends the client's input. Stdout is then read in one piece after the exit or
    // after 60 s, and empty lines are skipped.
    process_.closeWriteChannel();
    process_.waitForFinished(60'000);
    QList<QJsonObject> replies;
    for (const QByteArray& line : process_.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) replies << parse(line);
    return replies;
}

bool HalvornClient::waitUntilClosed(int timeoutMs) {
    return process_.waitForFinished(timeoutMs);
}

QByteArray HalvornClient::request(qint64 id, const QString& operation, const QJsonObject& arguments) {
    const QJsonObject request{{"id", id}, {"operation", operation}, {"arguments", arguments}};
    // Compact output keeps the whole request on one line, with no newline inside it.
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QByteArray HalvornClient::launchRequest(qint64 id, const QByteArray& configuration) {
    // Only a null array, the default, is replaced. QByteArray("") is empty but not null, so it
    // goes out as an empty configuration.
    const QByteArray document = configuration.isNull() ? client_core_document::typical() : configuration;
    return request(id, "launchSingBox", {{"configuration", QString::fromUtf8(document)}});
}
