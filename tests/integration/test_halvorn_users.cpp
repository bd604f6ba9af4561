// ctest-resource-lock: controller-port
// Its test cores run as processes named sing-box, which the engine tests look for and kill: hence the lock.
#include <grp.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "halvorn_client.h"
#include "halvorn_process.h"
#include "signing_fixture.h"

namespace {

// Users of these tests: numeric ids that need no account, set between fork and exec.
constexpr uid_t firstUser = 61001;
constexpr uid_t secondUser = 61002;
constexpr uid_t outsiderUser = 61003;

constexpr const char* action = "com.tunvexa.client.manage-network";
const QString refusalLead = QStringLiteral("Not allowed to change this computer's network: ");
const QString startedByAnother = QStringLiteral("the tunnel was started by another user");

// polkit's stand-in: answers with the exit code that "answers" beside it gives the user (one "UID CODE" a
// line; pkcheck's codes: 0 authorised, 1 not, 2 only after authentication, 126 and 127 no answer), and
// records each question in "asked".
const QByteArray polkitStandIn =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "echo \"$*\" >> \"$dir/asked\"\n"
    "code=$(sed -n \"s/^${4##*,} //p\" \"$dir/answers\")\n"
    "exit \"${code:-1}\"\n";

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Field 22 of /proc/<pid>/stat, the process's start time.
QByteArray startTime(qint64 pid) {
    const QByteArray stat = read(QString("/proc/%1/stat").arg(pid));
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19);
}

}  // namespace

// Who may change this computer's network through the helper: clients of different users against one real
// helper running as root, with polkit answered by a stand-in where a test says so.
class HalvornUsersTest : public QObject {
    Q_OBJECT

    SigningFixture signing_;
    QTemporaryDir programs_;  // open to every user: the signed client lies here
    QString client_;
    QString group_;  // the helper's network group: one that exists on every Debian machine
    gid_t groupId_ = 0;

    static QString testClient() {
        return QStringLiteral(TUNVEXA_BINARY_DIR "/tests/fixtures/halvorn_client/halvorn_test_client");
    }

    std::unique_ptr<HalvornProcess> startHelper(
        const QByteArray& core = HalvornProcess::coreScript("exec /bin/sleep 600\n")) {
        HalvornProcess::Options options{SigningFixture::teamId, signing_.trustAnchor()};
        options.networkGroup = group_;
        auto helper = std::make_unique<HalvornProcess>(options);
        if (!helper->installCore(core) || !helper->start()) return nullptr;
        return helper;
    }

    // polkit answers `code` for each user listed.
    static bool installPolkit(const HalvornProcess& helper, const QList<QPair<uid_t, int>>& answers) {
        QByteArray lines;
        for (const auto& [user, code] : answers)
            lines += QByteArray::number(user) + " " + QByteArray::number(code) + "\n";
        QFile file(QFileInfo(helper.polkitChecker()).path() + "/answers");
        return HalvornProcess::installProgram(helper.polkitChecker(), polkitStandIn) &&
               file.open(QIODevice::WriteOnly) && file.write(lines) == lines.size();
    }

    HalvornClient::User member(uid_t uid) const { return {uid, uid, {groupId_}}; }
    HalvornClient::User outsider(uid_t uid) const { return {uid, uid, {}}; }
    HalvornClient::User as(const QString& who) const {
        if (who == "root") return {0, 0, {}};
        if (who == "launcher") return member(firstUser);
        if (who == "member") return member(secondUser);
        return outsider(outsiderUser);
    }

    QJsonObject call(HalvornProcess& helper, const HalvornClient::User& user, const QByteArray& line) const {
        HalvornClient client(client_, helper.socketPath(), user);
        return client.call(line);
    }
    int launch(HalvornProcess& helper, const HalvornClient::User& user) const {
        return call(helper, user, HalvornClient::launchRequest(1))["processIdentifier"].toInt();
    }
    QJsonObject status(HalvornProcess& helper, const HalvornClient::User& user) const {
        return call(helper, user, HalvornClient::request(7, "getStatus"));
    }

private slots:
    void initTestCase() {
        QVERIFY2(::geteuid() == 0, "clients are run as other users, which takes root");
        QVERIFY(signing_.ready());
        QVERIFY(QFile::setPermissions(programs_.path(), QFile::permissions(programs_.path()) |
                                                            QFileDevice::ExeOther | QFileDevice::ReadOther));
        client_ = programs_.filePath("client");
        QVERIFY(QFile::copy(testClient(), client_));
        QVERIFY(QFile::setPermissions(client_, QFile::permissions(testClient())));
        QVERIFY(signing_.sign(client_, SigningFixture::Signer::team));
        const group* entry = ::getgrnam("nogroup");
        QVERIFY2(entry != nullptr, "the group nogroup is missing");
        group_ = QString::fromLocal8Bit(entry->gr_name);
        groupId_ = entry->gr_gid;
    }

    // Whether a user may launch, with no core running: polkit's answer where it gives one, the group where
    // it does not. Every refusal says why and changes nothing.
    void launchIsDecidedPerUser_data() {
        QTest::addColumn<int>("polkit");  // -1: no polkit installed; else the stand-in's exit code
        QTest::addColumn<QString>("membership");
        QTest::addColumn<QString>("refusal");  // empty: launched
        const QString outside =
            QString("user %1 is not in the group %2 and no polkit authority answered for %3")
                .arg(firstUser)
                .arg("nogroup", action);
        QTest::newRow("no polkit, in the group") << -1 << "supplementary" << QString();
        QTest::newRow("no polkit, the group is the user's own") << -1 << "primary" << QString();
        QTest::newRow("no polkit, outside the group") << -1 << "none" << outside;
        QTest::newRow("polkit authorises, outside the group") << 0 << "none" << QString();
        QTest::newRow("polkit refuses a member of the group")
            << 1 << "supplementary"
            << QString("polkit did not authorise user %1 for %2").arg(firstUser).arg(action);
        QTest::newRow("polkit wants an administrator")
            << 2 << "supplementary"
            << QString(
                   "polkit authorises user %1 for %2 only after an administrator's authentication, which "
                   "the helper cannot ask for")
                   .arg(firstUser)
                   .arg(action);
        QTest::newRow("polkit unreachable, in the group") << 126 << "supplementary" << QString();
        QTest::newRow("polkit unreachable, outside the group") << 126 << "none" << outside;
        QTest::newRow("polkit failed to check, in the group") << 127 << "supplementary" << QString();
    }
    void launchIsDecidedPerUser() {
        QFETCH(int, polkit);
        QFETCH(QString, membership);
        QFETCH(QString, refusal);
        auto helper = startHelper();
        QVERIFY(helper);
        if (polkit >= 0) QVERIFY(installPolkit(*helper, {{firstUser, polkit}}));
        HalvornClient::User user = membership == "none" ? outsider(firstUser) : member(firstUser);
        if (membership == "primary") user = {firstUser, groupId_, {}};

        HalvornClient client(client_, helper->socketPath(), user);
        const QJsonObject reply = client.call(HalvornClient::launchRequest(1));
        if (refusal.isEmpty()) {
            QVERIFY2(reply["processIdentifier"].toInt() > 0, QJsonDocument(reply).toJson().constData());
            QVERIFY(helper->waitForLog("[Halvorn] sing-box started, PID="));
        } else {
            QCOMPARE(reply,
                     (QJsonObject{{"id", 1}, {"processIdentifier", -1}, {"error", refusalLead + refusal}}));
            QVERIFY(helper->logIndex(QString("[Halvorn] Refused to launch sing-box for UID %1 (PID %2): %3")
                                         .arg(firstUser)
                                         .arg(client.processId())
                                         .arg(refusal)) >= 0);
            QCOMPARE(helper->logIndex("sing-box started"), -1);
            QVERIFY(!QFile::exists(helper->stateDirectory() + "/sing-box-config.json"));
        }
        // polkit is asked about that very process (its id and start time) and the user the kernel gave,
        // and is left out where it does not answer.
        const QString asked = QFileInfo(helper->polkitChecker()).path() + "/asked";
        if (polkit >= 0)
            QCOMPARE(read(asked), QString("--action-id %1 --process %2,%3,%4\n")
                                      .arg(action)
                                      .arg(client.processId())
                                      .arg(QString::fromLatin1(startTime(client.processId())))
                                      .arg(firstUser)
                                      .toUtf8());
        QCOMPARE(helper->logIndex(QString("[Halvorn] No polkit answer for UID %1").arg(firstUser)) >= 0,
                 polkit != 0 && polkit != 1 && polkit != 2);
    }

    // A core is its launcher's: only they and root may stop it or launch over it. What another user is
    // refused leaves the core running as it was.
    void othersCannotEndAUsersCore_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("stop");        // else a launch
        QTest::addColumn<QString>("refusal");  // empty: done
        QTest::newRow("the launcher stops it") << "launcher" << true << QString();
        QTest::newRow("root stops it") << "root" << true << QString();
        QTest::newRow("another member's stop") << "member" << true << startedByAnother;
        QTest::newRow("an outsider's stop") << "outsider" << true << startedByAnother;
        QTest::newRow("the launcher launches anew") << "launcher" << false << QString();
        QTest::newRow("root launches over it") << "root" << false << QString();
        QTest::newRow("another member's launch") << "member" << false << startedByAnother;
        QTest::newRow("an outsider's launch")
            << "outsider" << false
            << QString("user %1 is not in the group nogroup and no polkit authority answered for %2")
                   .arg(outsiderUser)
                   .arg(action);
    }
    void othersCannotEndAUsersCore() {
        QFETCH(QString, who);
        QFETCH(bool, stop);
        QFETCH(QString, refusal);
        auto helper = startHelper();
        QVERIFY(helper);
        const int core = launch(*helper, member(firstUser));
        QVERIFY(core > 0);

        HalvornClient client(client_, helper->socketPath(), as(who));
        const QJsonObject reply =
            client.call(stop ? HalvornClient::request(2, "stopSingBox") : HalvornClient::launchRequest(2));
        if (refusal.isEmpty()) {
            if (stop)
                QCOMPARE(reply, (QJsonObject{{"id", 2}, {"success", true}, {"error", QJsonValue::Null}}));
            if (!stop) QVERIFY(reply["processIdentifier"].toInt() > 0);
            QTRY_VERIFY_WITH_TIMEOUT(processEnded(core), 10'000);
            return;
        }
        if (stop)
            QCOMPARE(reply, (QJsonObject{{"id", 2}, {"success", false}, {"error", refusalLead + refusal}}));
        else
            QCOMPARE(reply,
                     (QJsonObject{{"id", 2}, {"processIdentifier", -1}, {"error", refusalLead + refusal}}));
        QVERIFY(helper->logIndex(QString("[Halvorn] Refused to %1 sing-box for UID %2 (PID %3): %4")
                                     .arg(stop ? "stop" : "launch")
                                     .arg(as(who).uid)
                                     .arg(client.processId())
                                     .arg(refusal)) >= 0);
        QCOMPARE(status(*helper, as("root")),
                 (QJsonObject{{"id", 7}, {"running", true}, {"processIdentifier", core}}));
        QVERIFY(!processEnded(core));
        QCOMPARE(helper->logIndex("Stopping"), -1);
        // The launcher may still stop it.
        QCOMPARE(call(*helper, member(firstUser), HalvornClient::request(3, "stopSingBox"))["success"], true);
    }

    // Once root has launched over a user's core, the tunnel is root's: its former user may no longer stop it.
    void rootsLaunchTakesTheTunnelOver() {
        auto helper = startHelper();
        QVERIFY(helper);
        QVERIFY(launch(*helper, member(firstUser)) > 0);
        const int roots = launch(*helper, as("root"));
        QVERIFY(roots > 0);
        const QJsonObject reply = call(*helper, member(firstUser), HalvornClient::request(2, "stopSingBox"));
        QCOMPARE(reply["error"], refusalLead + startedByAnother);
        QCOMPARE(status(*helper, as("root"))["processIdentifier"], roots);
    }

    // Another user learns whether a core runs and nothing more: not its process, not the reason it gave
    // for failing.
    void statusTellsOthersOnlyThatACoreRuns_data() {
        QTest::addColumn<QByteArray>("core");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("failure");
        QTest::newRow("running") << QByteArray("exec /bin/sleep 600") << true << QString();
        QTest::newRow("failed with a reason")
            << QByteArray("printf 'FATAL[0000] start service: boom\\n' >&2\nexit 1") << false
            << "start service: boom";
    }
    void statusTellsOthersOnlyThatACoreRuns() {
        QFETCH(QByteArray, core);
        QFETCH(bool, running);
        QFETCH(QString, failure);
        auto helper = startHelper(HalvornProcess::coreScript(core + "\n"));
        QVERIFY(helper);
        const int pid = launch(*helper, member(firstUser));
        QVERIFY(pid > 0);
        if (!running) QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 1 (reason: 1)"));

        QJsonObject full{{"id", 7}, {"running", running}, {"processIdentifier", running ? pid : 0}};
        if (!failure.isEmpty()) full["failure"] = failure;
        QCOMPARE(status(*helper, member(firstUser)), full);
        QCOMPARE(status(*helper, as("root")), full);
        for (const char* other : {"member", "outsider"})
            QCOMPARE(status(*helper, as(other)),
                     (QJsonObject{{"id", 7}, {"running", running}, {"processIdentifier", 0}}));
    }

    // One user holding more idle connections than the helper serves in all keeps nobody else out: each
    // user is served a share, beyond which their new connections are closed at once.
    void oneUsersIdleConnectionsKeepNoOtherOut() {
        HalvornProcess::Options options{SigningFixture::teamId, signing_.trustAnchor()};
        options.idleTimeoutMs = 300'000;
        HalvornProcess helper(options);
        QVERIFY(helper.installCore(HalvornProcess::coreScript("exec /bin/sleep 600\n")) && helper.start());

        // More than the 64 the helper serves in all, one after another so that each is admitted before
        // the next connects.
        std::vector<std::unique_ptr<HalvornClient>> idle;
        int served = 0;
        for (int i = 0; i < 66; ++i) {
            idle.push_back(std::make_unique<HalvornClient>(client_, helper.socketPath(), member(firstUser)));
            const QJsonObject reply = idle.back()->call(HalvornClient::request(1, "getHelperVersion"));
            if (reply["version"] == "4")
                ++served;
            else
                QCOMPARE(reply, (QJsonObject{{"id", QJsonValue::Null}, {"refusal", "too many connections"}}));
        }
        QCOMPARE(served, 8);
        QVERIFY(helper.logIndex(QString("[Halvorn] Too many connections being served, in all or from UID %1; "
                                        "closing a new one")
                                    .arg(firstUser)) >= 0);
        for (const char* other : {"member", "root"})
            QCOMPARE(call(helper, as(other), HalvornClient::request(1, "getHelperVersion"))["version"], "4");
    }
};

QTEST_GUILESS_MAIN(HalvornUsersTest)
#include "test_halvorn_users.moc"
