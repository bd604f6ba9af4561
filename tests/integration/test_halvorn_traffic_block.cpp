// ctest-resource-lock: controller-port
// Its test cores run as processes named sing-box, which the engine tests look for and kill: hence the lock.
// The helper's traffic block against the real nft, in network namespaces the test makes
// (tests/support/block_test_network.h): who may put and remove it, what it refuses, and that a stopped or
// restarted helper leaves no block behind.
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "block_test_network.h"
#include "halvorn_client.h"
#include "halvorn_process.h"
#include "signing_fixture.h"

namespace {

// Numeric user ids the clients run as; the first two are given the network group through member(),
// while the third is always called with no groups at all.
constexpr uid_t launcherUser = 61011;
constexpr uid_t otherMember = 61012;
constexpr uid_t outsiderUser = 61013;

// Every permission refusal's error begins with this lead, so the outsider test checks only the
// prefix and not the reason that follows it.
const QString refusalLead = QStringLiteral("Not allowed to change this computer's network: ");

// The block request always carries id 1, so its reply is compared against done(1); localNetwork
// stays false unless a test passes true.
QByteArray blockRequest(const QStringList& servers, bool localNetwork = false) {
    return HalvornClient::request(
        1, "applyTrafficBlock",
        {{"servers", QJsonArray::fromStringList(servers)}, {"localNetwork", localNetwork}});
}

// Removal uses id 2, which is why every successful removal is compared with done(2).
QByteArray removalRequest() {
    return HalvornClient::request(2, "removeTrafficBlock");
}

}  // namespace

// Each test starts its own helper with a sleeping core and nogroup as its network group, calls it
// as a chosen user through the signed copy of the test client, and judges the block by the nft
// table and by which addresses the test network still reaches.
class HalvornTrafficBlockTest : public QObject {
    Q_OBJECT

    SigningFixture signing_;
    QTemporaryDir programs_;  // open to every user: the signed client lies here
    QString client_;
    gid_t groupId_ = 0;
    QString group_;
    std::unique_ptr<BlockTestNetwork> network_;

    static QString testClient() {
        return QStringLiteral(TUNVEXA_BINARY_DIR "/tests/fixtures/halvorn_client/halvorn_test_client");
    }

    // Returns null if installing the core or starting fails, which is why every caller first does
    // QVERIFY(helper); the core only sleeps for 600 seconds.
    std::unique_ptr<HalvornProcess> startHelper() {
        HalvornProcess::Options options{SigningFixture::teamId, signing_.trustAnchor()};
        options.networkGroup = group_;
        auto helper = std::make_unique<HalvornProcess>(options);
        if (!helper->installCore(HalvornProcess::coreScript("exec /bin/sleep 600\n")) || !helper->start())
            return nullptr;
        return helper;
    }

    // The uid doubles as the primary group, and the supplementary group is the one named in
    // options.networkGroup, so the helper counts this user as a member.
    HalvornClient::User member(uid_t uid) const { return {uid, uid, {groupId_}}; }

    QJsonObject call(HalvornProcess& helper, const HalvornClient::User& user, const QByteArray& line) const {
        HalvornClient client(client_, helper.socketPath(), user);
        return client.call(line);
    }

    // The reply of a successful request, whose id must equal the id of the request it answers.
    static QJsonObject done(int id) { return {{"id", id}, {"success", true}, {"error", QJsonValue::Null}}; }

private slots:
    // A missing prerequisite fails the run instead of skipping it; the client is copied into the
    // directory other users may enter and read, then signed by the team, so the signature covers
    // the copy that the clients actually execute.
    void initTestCase() {
        if (const auto missing = BlockTestNetwork::missingPrerequisite()) QFAIL(qPrintable(*missing));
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
        network_ = std::make_unique<BlockTestNetwork>();
        QVERIFY2(network_->ready(), qPrintable(network_->error));
    }

    // Every test must begin with no block table; cleanup() deletes any table a failed test left,
    // so one failure does not carry into the next test.
    void init() { QVERIFY(!BlockTestNetwork::hasBlockTable()); }

    // Anything but a plain unicast address is refused before nft runs, and the whole list with it.
    void hostileAddressesAreRefused_data() {
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QString>("reason");
        // The first address is valid but the whole list is still refused, and the reason names the
        // 1-based position of the first bad entry, here 2.
        QTest::newRow("rule spliced after an address")
            << QStringList{"198.51.100.7", "198.51.100.8 } accept; flush ruleset; table ip x {"}
            << "server address 2 is not a unicast IPv4 or IPv6 address";
        QTest::newRow("line break and a second table")
            << QStringList{"198.51.100.7\ntable inet other { }"}
            << "server address 1 is not a unicast IPv4 or IPv6 address";
        QTest::newRow("everything as a prefix")
            << QStringList{"0.0.0.0/0"} << "server address 1 is not a unicast IPv4 or IPv6 address";
        QTest::newRow("host name") << QStringList{"proxy.example"}
                                   << "server address 1 is not a unicast IPv4 or IPv6 address";
        QTest::newRow("unspecified") << QStringList{"::"}
                                     << "server address 1 is not a unicast IPv4 or IPv6 address";
    }
    void hostileAddressesAreRefused() {
        QFETCH(QStringList, servers);
        QFETCH(QString, reason);
        auto helper = startHelper();
        QVERIFY(helper);
        QCOMPARE(call(*helper, member(launcherUser), blockRequest(servers)),
                 (QJsonObject{
                     {"id", 1}, {"success", false}, {"error", "The traffic block was refused: " + reason}}));
        // Nothing reached nft: there is no table, and an address outside the list is still
        // reachable.
        QVERIFY(!BlockTestNetwork::hasBlockTable());
        QVERIFY(BlockTestNetwork::reaches("203.0.113.50"));
    }

    void anOutsiderMayNotBlock() {
        auto helper = startHelper();
        QVERIFY(helper);
        const QJsonObject reply =
            call(*helper, {outsiderUser, outsiderUser, {}}, blockRequest({"198.51.100.7"}));
        QCOMPARE(reply["success"], QJsonValue(false));
        QVERIFY2(reply["error"].toString().startsWith(refusalLead), qPrintable(reply["error"].toString()));
        QVERIFY(!BlockTestNetwork::hasBlockTable());
    }

    // The rules hold the addresses in their canonical form; the user who put the block may always remove
    // it, another user only with the right to change the network.
    void theBlockHoldsAndItsUserRemovesIt() {
        auto helper = startHelper();
        QVERIFY(helper);
        QCOMPARE(call(*helper, member(launcherUser), blockRequest({"198.51.100.7", "2001:DB8:7:0::7"})),
                 done(1));
        QVERIFY(BlockTestNetwork::blockTableListing().contains("2001:db8:7::7"));
        QVERIFY(!BlockTestNetwork::reaches("203.0.113.50"));
        QVERIFY(!BlockTestNetwork::reaches("10.77.0.2"));
        QVERIFY(BlockTestNetwork::reaches("198.51.100.7"));
        QVERIFY(BlockTestNetwork::reaches("2001:db8:7::7"));

        // A user with no groups is refused removal and the table is left as it was.
        const QJsonObject outsider = call(*helper, {outsiderUser, outsiderUser, {}}, removalRequest());
        QCOMPARE(outsider["success"], QJsonValue(false));
        QVERIFY(BlockTestNetwork::hasBlockTable());

        QCOMPARE(call(*helper, member(launcherUser), removalRequest()), done(2));
        QVERIFY(!BlockTestNetwork::hasBlockTable());
        QVERIFY(BlockTestNetwork::reaches("203.0.113.50"));
        // Removing what is not there succeeds: a stale marker of the client never gets stuck.
        QCOMPARE(call(*helper, member(otherMember), removalRequest()), done(2));
    }

    void aStoppedHelperLeavesNoBlock() {
        auto helper = startHelper();
        QVERIFY(helper);
        // With localNetwork set, SIGTERM lets the helper remove its own block before it exits.
        QCOMPARE(call(*helper, member(launcherUser), blockRequest({"198.51.100.7"}, true)), done(1));
        QVERIFY(helper->kill(SIGTERM));
        QVERIFY(!BlockTestNetwork::hasBlockTable());

        // Killed outright it cannot clean up; the next start of the helper does.
        QVERIFY(helper->start());
        QCOMPARE(call(*helper, member(launcherUser), blockRequest({"198.51.100.7"})), done(1));
        // SIGKILL gives the helper no chance to clean up, so the table outlives the process until
        // the restart below removes it.
        QVERIFY(helper->kill(SIGKILL));
        QVERIFY(BlockTestNetwork::hasBlockTable());
        QVERIFY(helper->start());
        QVERIFY(helper->waitForLog("Traffic block removed (left by an earlier run of the helper)"));
        QVERIFY(!BlockTestNetwork::hasBlockTable());
    }

    // The exit status is ignored because the table is usually gone already; this only matters
    // after a failed test.
    void cleanup() { QProcess::execute(QStringLiteral("nft"), {"delete", "table", "inet", "tunvexa_block"}); }

    // Tears down the test network once, after the last test has run.
    void cleanupTestCase() { network_.reset(); }
};

// The test needs no GUI, and the moc include is required because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_GUILESS_MAIN(HalvornTrafficBlockTest)
#include "test_halvorn_traffic_block.moc"
