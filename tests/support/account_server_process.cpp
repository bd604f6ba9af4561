/*
 * Runs the Python account server as a child process and talks to it through files in a private
 * temporary directory: the scenario, the envelope keys and the request log it appends to. launch
 * blocks until the server prints its port as its first stdout line. stop closes stdin, which the
 * server takes as its cue to exit, and kills it only if it outlives a timeout. setScenario
 * rewrites the scenario file before or during a run.
 */
#include "account_server_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSaveFile>

#include "core/deliverable_settings.h"

namespace {
bool writeFile(const QString& path, const QByteArray& bytes) {
    // QSaveFile replaces the target only on commit, so the server never reads a half-written
    // scenario.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes);
    return file.commit();
}
}  // namespace

AccountServerProcess::AccountServerProcess() = default;

AccountServerProcess::~AccountServerProcess() {
    stop();
}

bool AccountServerProcess::start(const nlohmann::json& scenario) {
    setScenario(scenario);
    return launch();
}

bool AccountServerProcess::startWithFile(const QString& scenarioPath) {
    QFile file(scenarioPath);
    if (!file.open(QIODevice::ReadOnly)) {
        error_ = "cannot read " + scenarioPath;
        return false;
    }
    // The copy sits at the fixed path the server reads, and setScenario later overwrites the copy,
    // not the source.
    writeFile(dir_.filePath("scenario.json"), file.readAll());
    return launch();
}

void AccountServerProcess::setScenario(const nlohmann::json& scenario) {
    writeFile(dir_.filePath("scenario.json"), QByteArray::fromStdString(scenario.dump(2)));
}

bool AccountServerProcess::launch() {
    const DeliverableSettings& settings = DeliverableSettings::current();
    nlohmann::json keys = {{"authcodeKey", settings.authcodeKey.toStdString()},
                           {"pairDecodeKey", settings.pairDecodeKey.toStdString()},
                           {"endpointListKey", settings.endpointListKey.toStdString()}};
    writeFile(dir_.filePath("settings.json"), QByteArray::fromStdString(keys.dump()));

    // Server errors show up in the test output, while stdout stays free for the port line.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(TUNVEXA_PYTHON,
                   {QString(TUNVEXA_SOURCE_DIR) + "/tests/fixtures/account_server.py", "--scenario",
                    dir_.filePath("scenario.json"), "--settings", dir_.filePath("settings.json"),
                    "--request-log", dir_.filePath("requests.jsonl"), "--exit-on-stdin-eof"});
    // Generous: a loaded machine may take a while to start Python.
    QDeadlineTimer deadline(60'000);
    // Stops waiting once a whole line is ready, the process has died, or 60 s have passed. The
    // wait is kept at 1 ms or more because 0 would spin and -1 would wait forever.
    while (!process_.canReadLine() && process_.state() != QProcess::NotRunning && !deadline.hasExpired())
        process_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    if (!process_.canReadLine()) {
        error_ = "account server did not start: " + process_.errorString();
        stop();
        return false;
    }
    bool ok = false;
    // "8123\n" trims to 8123; text that is no number or overflows 65535 leaves ok false and the
    // port 0.
    port_ = process_.readLine().trimmed().toUShort(&ok);
    if (!ok) error_ = "account server printed no port";
    return ok;
}

void AccountServerProcess::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    // Allows 10 s for a clean exit after the end of stdin, then kills and waits again.
    if (!process_.waitForFinished(10'000)) {
        process_.kill();
        process_.waitForFinished(10'000);
    }
}

QString AccountServerProcess::origin(const QString& prefix) const {
    return QString("http://127.0.0.1:%1%2").arg(port_).arg(prefix);
}

nlohmann::json AccountServerProcess::requests() const {
    nlohmann::json list = nlohmann::json::array();
    QFile file(dir_.filePath("requests.jsonl"));
    // No log yet, or one removed by clearRequests, gives an empty array.
    if (!file.open(QIODevice::ReadOnly)) return list;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Blank lines are skipped; a malformed line makes parse throw.
        if (!line.isEmpty()) list.push_back(nlohmann::json::parse(line.toStdString()));
    }
    return list;
}

void AccountServerProcess::clearRequests() {
    QFile::remove(dir_.filePath("requests.jsonl"));
}
