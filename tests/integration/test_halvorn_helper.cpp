#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>
#include <memory>

#include "halvorn_client.h"
#include "halvorn_process.h"
#include "signing_fixture.h"

// The helper as a real root process on a socket in a temporary directory, driven by real client processes
// whose executables are signed (or not) in the ways the helper must tell apart.
class HalvornHelperTest : public QObject {
    Q_OBJECT

    SigningFixture signing_;
    QString client_;  // signed by the test team under the trusted anchor

    static QString testClient() {
        return QStringLiteral(TUNVEXA_BINARY_DIR "/tests/fixtures/halvorn_client/halvorn_test_client");
    }

    std::unique_ptr<HalvornProcess> startHelper(int idleTimeoutMs = 0, const QString& trustAnchor = {}) {
        auto helper = std::make_unique<HalvornProcess>(HalvornProcess::Options{
            SigningFixture::teamId, trustAnchor.isEmpty() ? signing_.trustAnchor() : trustAnchor,
            idleTimeoutMs});
        if (!helper->start()) return nullptr;
        return helper;
    }

    static QByteArray sleeper() { return HalvornClient::launchRequest(1, "/bin/sleep", {"600"}, ""); }

    // A child that ignores the termination signal; it creates `ready` once it does.
    static QByteArray stubbornChild(const QString& ready) {
        return HalvornClient::launchRequest(
            1, "/bin/sh", {"-c", "trap '' TERM; : > \"$0\"; exec /bin/sleep 600", ready}, "");
    }

    static QJsonObject call(HalvornProcess& helper, const QString& executable, const QByteArray& line) {
        HalvornClient client(executable, helper.socketPath());
        return client.call(line);
    }

    static QJsonObject status(HalvornProcess& helper, const QString& executable) {
        return call(helper, executable, HalvornClient::request(7, "getStatus"));
    }

private slots:
    void initTestCase() {
        QVERIFY(signing_.ready());
        client_ = signing_.copy(testClient(), "client");
        QVERIFY(signing_.sign(client_, SigningFixture::Signer::team));
    }

    void admittedClientRunsTheFourOperations() {
        auto helper = startHelper();
        QVERIFY(helper);
        HalvornClient client(client_, helper->socketPath());

        QCOMPARE(client.call(HalvornClient::request(1, "getHelperVersion")),
                 (QJsonObject{{"id", 1}, {"version", "4"}}));
        QCOMPARE(client.call(HalvornClient::request(2, "stopSingBox")),
                 (QJsonObject{{"id", 2}, {"success", true}, {"error", QJsonValue::Null}}));

        const QJsonObject launched = client.call(HalvornClient::launchRequest(3, "/bin/sleep", {"600"}, ""));
        const int pid = launched["processIdentifier"].toInt();
        QVERIFY2(pid > 0, QJsonDocument(launched).toJson());
        QVERIFY(launched["error"].isNull());
        QVERIFY(helper->waitForLog(QString("[Halvorn] sing-box started, PID=%1").arg(pid)));
        QCOMPARE(client.call(HalvornClient::request(4, "getStatus")),
                 (QJsonObject{{"id", 4}, {"running", true}, {"processIdentifier", pid}}));

        QCOMPARE(client.call(HalvornClient::request(5, "stopSingBox")),
                 (QJsonObject{{"id", 5}, {"success", true}, {"error", QJsonValue::Null}}));
        QVERIFY(helper->waitForLog(QString("[Halvorn] Stopping sing-box (PID %1)").arg(pid)));
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 15 (reason: 2)"));
        QCOMPARE(client.call(HalvornClient::request(6, "getStatus")),
                 (QJsonObject{{"id", 6}, {"running", false}, {"processIdentifier", 0}}));
        QCOMPARE(helper->logIndex("Force killing"), -1);
        // The stop before anything ran logged nothing: only the one stop above did.
        QCOMPARE(helper->log().filter("Stopping").size(), 1);
    }

    void refusedClientNeverReachesAnOperation_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("logged");
        QTest::newRow("unsigned") << "unsigned"
                                  << "[Halvorn] Code signing validation failed: 1";
        QTest::newRow("signature not CMS") << "garbage"
                                           << "[Halvorn] Code signing validation failed: 2";
        QTest::newRow("other anchor") << "otherAnchor"
                                      << "[Halvorn] Code signing validation failed: 3";
        QTest::newRow("modified after signing") << "modified"
                                                << "[Halvorn] Code signing validation failed: 4";
        QTest::newRow("other team") << "otherTeam"
                                    << "[Halvorn] Code signing validation failed: 5";
        QTest::newRow("trust anchor missing") << "noAnchor"
                                              << "[Halvorn] Failed to create SecRequirement";
    }
    void refusedClientNeverReachesAnOperation() {
        QFETCH(QString, how);
        QFETCH(QString, logged);
        const QString executable = signing_.copy(testClient(), "refused-" + how);
        if (how == "otherAnchor") QVERIFY(signing_.sign(executable, SigningFixture::Signer::otherAnchor));
        if (how == "otherTeam") QVERIFY(signing_.sign(executable, SigningFixture::Signer::otherTeam));
        if (how == "noAnchor") QVERIFY(signing_.sign(executable, SigningFixture::Signer::team));
        if (how == "modified") {
            QVERIFY(signing_.sign(executable, SigningFixture::Signer::team));
            QFile file(executable);
            QVERIFY(file.open(QIODevice::Append));
            file.write("\0", 1);
        }
        if (how == "garbage") {
            QFile sig(executable + ".sig");
            QVERIFY(sig.open(QIODevice::WriteOnly));
            sig.write("not a signature");
        }
        auto helper = startHelper(0, how == "noAnchor" ? signing_.trustAnchor() + ".missing" : QString());
        QVERIFY(helper);

        const QString marker = helper->file("launched");
        HalvornClient client(executable, helper->socketPath());
        const qint64 pid = client.processId();
        const auto replies = client.finish(
            HalvornClient::launchRequest(1, "/bin/sh", {"-c", ": > \"$0\"", marker}, "") + "\n");
        QCOMPARE(replies,
                 (QList<QJsonObject>{{{"id", QJsonValue::Null}, {"refusal", "client not admitted"}}}));

        const QString rejected = QString("[Halvorn] Rejected XPC connection from PID %1").arg(pid);
        QVERIFY(helper->waitForLog(rejected));
        QVERIFY(helper->logIndex(logged) >= 0);
        QVERIFY(helper->logIndex(logged) < helper->logIndex(rejected));
        QCOMPARE(helper->logIndex("sing-box started"), -1);
        QVERIFY(!QFile::exists(marker));
    }

    void twoAdmittedClientsActOnTheSameProcess() {
        auto helper = startHelper();
        QVERIFY(helper);
        HalvornClient first(client_, helper->socketPath());
        HalvornClient second(client_, helper->socketPath());
        QCOMPARE(first.call(HalvornClient::request(1, "getHelperVersion"))["version"], "4");
        QCOMPARE(second.call(HalvornClient::request(1, "getHelperVersion"))["version"], "4");

        const int pid = first.call(sleeper())["processIdentifier"].toInt();
        QVERIFY(pid > 0);
        QCOMPARE(second.call(HalvornClient::request(2, "getStatus"))["processIdentifier"], pid);
        QCOMPARE(second.call(HalvornClient::request(3, "stopSingBox"))["success"], true);
        QCOMPARE(first.call(HalvornClient::request(4, "getStatus")),
                 (QJsonObject{{"id", 4}, {"running", false}, {"processIdentifier", 0}}));
    }

    void stopForceKillsAChildThatIgnoresTermination() {
        auto helper = startHelper();
        QVERIFY(helper);
        HalvornClient client(client_, helper->socketPath());
        const int pid = client.call(stubbornChild(helper->file("ready")))["processIdentifier"].toInt();
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->file("ready")), 30'000);

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(client.call(HalvornClient::request(2, "stopSingBox"))["success"], true);
        QVERIFY(clock.elapsed() >= 2900);  // 30 checks 0.1 s apart come first
        QVERIFY(helper->logIndex(QString("[Halvorn] Force killing sing-box (PID %1)").arg(pid)) >= 0);
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 9 (reason: 2)"));
        QCOMPARE(client.call(HalvornClient::request(3, "getStatus"))["running"], false);
    }

    void secondLaunchReplacesTheFirst() {
        auto helper = startHelper();
        QVERIFY(helper);
        HalvornClient client(client_, helper->socketPath());
        const int first = client.call(sleeper())["processIdentifier"].toInt();
        const int second = client.call(sleeper())["processIdentifier"].toInt();
        QVERIFY(first > 0 && second > 0 && first != second);
        QVERIFY(helper->logIndex(QString("[Halvorn] Stopping existing sing-box (PID %1)").arg(first)) >= 0);

        // The first child's termination handler has run (or runs now); it must leave the second in place.
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 15 (reason: 2)"));
        for (int round = 0; round < 3; ++round)
            QCOMPARE(status(*helper, client_),
                     (QJsonObject{{"id", 7}, {"running", true}, {"processIdentifier", second}}));
    }

    void secondLaunchForceKillsAFirstThatIgnoresTermination() {
        auto helper = startHelper();
        QVERIFY(helper);
        HalvornClient client(client_, helper->socketPath());
        const int first = client.call(stubbornChild(helper->file("ready")))["processIdentifier"].toInt();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->file("ready")), 30'000);

        const int second = client.call(sleeper())["processIdentifier"].toInt();
        QVERIFY(second > 0);
        QVERIFY(helper->logIndex(QString("[Halvorn] Force killing sing-box (PID %1)").arg(first)) >= 0);
        QCOMPARE(client.call(HalvornClient::request(2, "getStatus"))["processIdentifier"], second);
    }

    void stopNeverKillsTheProcessOfALaterLaunch() {
        auto helper = startHelper();
        QVERIFY(helper);
        HalvornClient stopper(client_, helper->socketPath());
        HalvornClient launcher(client_, helper->socketPath());
        QVERIFY(stopper.call(stubbornChild(helper->file("ready")))["processIdentifier"].toInt() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->file("ready")), 30'000);

        // The stop waits for the stubborn child while the other client's launch replaces it with a new one.
        stopper.send(HalvornClient::request(2, "stopSingBox"));
        QVERIFY(helper->waitForLog("[Halvorn] Stopping sing-box"));
        const int second = launcher.call(sleeper())["processIdentifier"].toInt();
        QVERIFY(second > 0);
        QCOMPARE(stopper.next()["success"], true);
        QCOMPARE(launcher.call(HalvornClient::request(3, "getStatus")),
                 (QJsonObject{{"id", 3}, {"running", true}, {"processIdentifier", second}}));
    }

    void statusAfterTheChildEndedByItself() {
        auto helper = startHelper();
        QVERIFY(helper);
        HalvornClient client(client_, helper->socketPath());
        QVERIFY(
            client.call(HalvornClient::launchRequest(1, "/bin/sh", {"-c", "exit 3"}, ""))["processIdentifier"]
                .toInt() > 0);
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 3 (reason: 1)"));
        QCOMPARE(client.call(HalvornClient::request(2, "getStatus")),
                 (QJsonObject{{"id", 2}, {"running", false}, {"processIdentifier", 0}}));
    }

    void childRunsInTheGivenOrTheHelpersDirectory_data() {
        QTest::addColumn<bool>("given");
        QTest::newRow("empty: the helper's own") << false;
        QTest::newRow("given") << true;
    }
    void childRunsInTheGivenOrTheHelpersDirectory() {
        QFETCH(bool, given);
        auto helper = startHelper();
        QVERIFY(helper);
        const QString directory = given ? helper->file("") : QString();
        const QString expected = given ? helper->file("") : helper->currentDirectory();
        const QString out = helper->file("pwd.txt");
        QVERIFY(call(*helper, client_,
                     HalvornClient::launchRequest(1, "/bin/sh", {"-c", "pwd > \"$0\"", out},
                                                  directory))["processIdentifier"]
                    .toInt() > 0);
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 0 (reason: 1)"));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QFileInfo(QString::fromUtf8(file.readAll().trimmed())).canonicalFilePath(),
                 QFileInfo(expected).canonicalFilePath());
    }

    void launchFailureRepliesWithTheReason_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("directory");
        QTest::newRow("missing executable") << "/nonexistent/sing-box"
                                            << "";
        QTest::newRow("not executable") << "/etc/passwd"
                                        << "";
        QTest::newRow("missing directory") << "/bin/sleep"
                                           << "/nonexistent/dir";
    }
    void launchFailureRepliesWithTheReason() {
        QFETCH(QString, path);
        QFETCH(QString, directory);
        auto helper = startHelper();
        QVERIFY(helper);
        const QJsonObject reply =
            call(*helper, client_, HalvornClient::launchRequest(1, path, {"1"}, directory));
        QCOMPARE(reply["processIdentifier"], -1);
        const QString error = reply["error"].toString();
        QVERIFY2(error.contains(path), qPrintable(error));
        QVERIFY(helper->logIndex("[Halvorn] Failed to launch sing-box: " + error) >= 0);
        QCOMPARE(status(*helper, client_)["running"], false);
    }

    void badInputEndsOnlyThatConnection_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QJsonValue>("id");
        QTest::newRow("not JSON") << QByteArray("{\"id\": 1,") << QJsonValue(QJsonValue::Null);
        QTest::newRow("empty line") << QByteArray("") << QJsonValue(QJsonValue::Null);
        QTest::newRow("array") << QByteArray("[1,2]") << QJsonValue(QJsonValue::Null);
        QTest::newRow("no id") << QByteArray(R"({"operation":"getStatus"})") << QJsonValue(QJsonValue::Null);
        QTest::newRow("fractional id")
            << QByteArray(R"({"id":1.5,"operation":"getStatus"})") << QJsonValue(QJsonValue::Null);
        QTest::newRow("unknown operation") << QByteArray(R"({"id":4,"operation":"rmRf"})") << QJsonValue(4);
        QTest::newRow("path not text")
            << QByteArray(
                   R"({"id":5,"operation":"launchSingBox","arguments":{"path":7,"arguments":[],"workingDirectory":""}})")
            << QJsonValue(5);
        QTest::newRow("argument not text")
            << QByteArray(
                   R"({"id":6,"operation":"launchSingBox","arguments":{"path":"/bin/true","arguments":[1],"workingDirectory":""}})")
            << QJsonValue(6);
        QTest::newRow("NUL in path")
            << QByteArray(
                   R"({"id":7,"operation":"launchSingBox","arguments":{"path":"/bin/true\u0000x","arguments":[],"workingDirectory":""}})")
            << QJsonValue(7);
        QTest::newRow("not UTF-8") << QByteArray("{\"id\":8,\"operation\":\"get\xff\"}")
                                   << QJsonValue(QJsonValue::Null);
        QTest::newRow("oversized") << QByteArray(70'000, 'x') << QJsonValue(QJsonValue::Null);
    }
    void badInputEndsOnlyThatConnection() {
        QFETCH(QByteArray, frame);
        QFETCH(QJsonValue, id);
        auto helper = startHelper();
        QVERIFY(helper);
        HalvornClient bystander(client_, helper->socketPath());
        QCOMPARE(bystander.call(HalvornClient::request(1, "getHelperVersion"))["version"], "4");

        // The request after the bad one is never answered: the connection ends with the refusal.
        HalvornClient offender(client_, helper->socketPath());
        const auto replies = offender.finish(frame + "\n" + HalvornClient::request(9, "getStatus") + "\n");
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies[0]["id"], id);
        QVERIFY(!replies[0]["refusal"].toString().isEmpty());

        QCOMPARE(bystander.call(HalvornClient::request(2, "getHelperVersion"))["version"], "4");
        QVERIFY(helper->isRunning());
    }

    void silentClientIsClosedAfterTheIdleLimit() {
        auto helper = startHelper(200);
        QVERIFY(helper);
        HalvornClient silent(client_, helper->socketPath());
        QVERIFY(silent.waitUntilClosed());
        QVERIFY(helper->waitForLog("no request within the idle limit"));

        // Waiting for a reply is not silence: a stop that takes seconds still answers.
        HalvornClient client(client_, helper->socketPath());
        QVERIFY(client.call(stubbornChild(helper->file("ready")))["processIdentifier"].toInt() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->file("ready")), 30'000);
        QCOMPARE(client.call(HalvornClient::request(2, "stopSingBox"))["success"], true);
    }

    void randomAndTruncatedFramesLeaveTheHelperServing() {
        auto helper = startHelper();
        QVERIFY(helper);
        const QList<QByteArray> valid = {
            HalvornClient::request(1, "getStatus"), HalvornClient::request(2, "getHelperVersion"),
            HalvornClient::request(3, "stopSingBox"),
            HalvornClient::launchRequest(4, "/nonexistent/sing-box", {"run", "-c", "x.json"},
                                         "/nonexistent")};
        QRandomGenerator random(20240611);
        QByteArray input;
        const int frames = 300;
        for (int i = 0; i < frames; ++i) {
            QByteArray frame = valid[random.bounded(valid.size())];
            switch (i % 4) {
                case 0:  // truncated, with or without its newline
                    frame.truncate(random.bounded(frame.size()));
                    if (random.bounded(2)) frame += "\n";
                    break;
                case 1:  // a few bytes overwritten
                    for (int k = 0; k < 3; ++k)
                        frame[random.bounded(frame.size())] = char(random.bounded(256));
                    frame += "\n";
                    break;
                case 2:  // random bytes
                    frame = QByteArray(random.bounded(1, 2000), '\0');
                    for (auto& byte : frame) byte = char(random.bounded(256));
                    break;
                default:  // a valid request, then garbage
                    frame += "\n" + QByteArray(random.bounded(1, 50), char(random.bounded(256)));
                    break;
            }
            input += frame.toHex() + "\n";
        }
        QProcess fuzzer;
        fuzzer.start(client_, {"--frames", helper->socketPath()});
        fuzzer.write(input);
        fuzzer.closeWriteChannel();
        QVERIFY(fuzzer.waitForFinished(120'000));
        const QList<QByteArray> answers = fuzzer.readAllStandardOutput().split('\n');
        QCOMPARE(answers.size(), frames + 1);  // one line per frame and the final newline
        for (const QByteArray& answer : answers.mid(0, frames))
            QVERIFY2(answer == "-" || QJsonDocument::fromJson(answer).isObject(), answer.constData());

        QVERIFY(helper->isRunning());
        QCOMPARE(call(*helper, client_, HalvornClient::request(1, "getHelperVersion"))["version"], "4");
    }
};

QTEST_GUILESS_MAIN(HalvornHelperTest)
#include "test_halvorn_helper.moc"
