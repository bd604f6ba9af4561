#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "core/app_error.h"
#include "halvorn_process.h"
#include "platform/helper_privileged_channel.h"
#include "signing_fixture.h"

// The client's helper backend against the real helper, with this test executable signed as the client.
class HelperPrivilegedChannelTest : public QObject {
    Q_OBJECT

    SigningFixture signing_;

    std::unique_ptr<HalvornProcess> startHelper(const QString& teamId = SigningFixture::teamId) {
        auto helper =
            std::make_unique<HalvornProcess>(HalvornProcess::Options{teamId, signing_.trustAnchor(), 0});
        if (!helper->start()) return nullptr;
        return helper;
    }

    // The error the task raises, or an empty text. (QCoro::waitFor itself never returns from a task that
    // throws, so the catching happens in a coroutine of its own.)
    template <typename T>
    static QCoro::Task<QString> caught(QCoro::Task<T> task) {
        QString message;
        try {
            co_await std::move(task);
        } catch (const AppError& e) {
            message = e.message();
        }
        co_return message;
    }
    template <typename T>
    static QString errorOf(QCoro::Task<T> task) {
        return QCoro::waitFor(caught(std::move(task)));
    }

private slots:
    void initTestCase() {
        QVERIFY(signing_.ready());
        QVERIFY(signing_.sign(QCoreApplication::applicationFilePath(), SigningFixture::Signer::team));
    }

    void launchAndKillByNameGoThroughTheHelper() {
        auto helper = startHelper();
        QVERIFY(helper);
        HelperPrivilegedChannel channel(helper->socketPath());

        const qint64 pid = QCoro::waitFor(channel.launch("/bin/sleep", {"600"}, ""));
        QVERIFY(pid > 0);
        QVERIFY(helper->waitForLog(QString("[Halvorn] sing-box started, PID=%1").arg(pid)));

        QCoro::waitFor(channel.killByName("sing-box"));
        QVERIFY(helper->waitForLog(QString("[Halvorn] Stopping sing-box (PID %1)").arg(pid)));
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 15 (reason: 2)"));
        // With nothing running the stop still answers.
        QCoro::waitFor(channel.killByName("sing-box"));
    }

    void failedLaunchRaisesTheHelpersReason() {
        auto helper = startHelper();
        QVERIFY(helper);
        HelperPrivilegedChannel channel(helper->socketPath());
        const QString error = errorOf(channel.launch("/nonexistent/sing-box", {"run"}, ""));
        QVERIFY2(error.contains("/nonexistent/sing-box"), qPrintable(error));
    }

    void refusedClientRaises() {
        auto helper = startHelper(SigningFixture::otherTeamId);
        QVERIFY(helper);
        HelperPrivilegedChannel channel(helper->socketPath());
        const QString error = errorOf(channel.launch("/bin/sleep", {"600"}, ""));
        QVERIFY2(error.contains("refused"), qPrintable(error));
        QVERIFY(helper->waitForLog("[Halvorn] Rejected XPC connection from PID"));
        QCOMPARE(helper->logIndex("sing-box started"), -1);
    }

    void helperNotRunningRaises() {
        QTemporaryDir dir;
        HelperPrivilegedChannel channel(dir.filePath("absent.sock"));
        QVERIFY(errorOf(channel.killByName("sing-box")).contains("not reachable"));
    }

    // A peer that is not a working helper, on a real socket.
    void brokenHelperRaises_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("close");
        QTest::addColumn<QString>("mentioned");
        QTest::newRow("silent") << QByteArray() << false << "in time";
        QTest::newRow("closes") << QByteArray() << true << "without a reply";
        QTest::newRow("half a line") << QByteArray(R"({"id":1,)") << true << "without a reply";
        QTest::newRow("not a reply") << QByteArray("hello\n") << false << "unreadable";
        QTest::newRow("another id") << QByteArray(R"({"id":99,"success":true,"error":null})"
                                                  "\n")
                                    << false << "another request";
        QTest::newRow("oversized") << QByteArray(70'000, 'x') << false << "oversized";
    }
    void brokenHelperRaises() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, close);
        QFETCH(QString, mentioned);
        QTemporaryDir dir;
        QLocalServer server;
        QVERIFY(server.listen(dir.filePath("broken.sock")));
        connect(&server, &QLocalServer::newConnection, this, [&] {
            QLocalSocket* peer = server.nextPendingConnection();
            connect(peer, &QLocalSocket::readyRead, peer, [peer, answer, close] {
                peer->readAll();
                peer->write(answer);
                peer->flush();
                if (close) peer->disconnectFromServer();
            });
        });
        HelperPrivilegedChannel channel(server.fullServerName(), std::chrono::seconds(5),
                                        std::chrono::milliseconds(300));
        const QString error = errorOf(channel.killByName("sing-box"));
        QVERIFY2(error.contains(mentioned), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(HelperPrivilegedChannelTest)
#include "test_helper_privileged_channel.moc"
