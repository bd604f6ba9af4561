// ctest-resource-lock: controller-port
// Its test cores run as processes named sing-box, which the engine tests look for and kill: hence the lock.
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>
#include <memory>

#include <nlohmann/json.hpp>

#include "client_core_document.h"
#include "halvorn_client.h"
#include "halvorn_process.h"
#include "sample_server_nodes.h"
#include "signing_fixture.h"

namespace {

// A tunnel core for these tests: records how it was started (its arguments, directory and environment in
// "started", the document it was given in "document.json", both beside itself), then does `then`.
QByteArray recordingCore(const QByteArray& then = "exec /bin/sleep 600") {
    return HalvornProcess::coreScript(
        "dir=$(dirname \"$0\")\n"
        "cp \"$3\" \"$dir/document.json\"\n"
        "{ echo \"$*\"; pwd; env; } > \"$dir/started.tmp\" && mv \"$dir/started.tmp\" \"$dir/started\"\n" +
        then + "\n");
}

// A core that ignores the termination signal; it creates "ready" beside itself once it does.
QByteArray stubbornCore() {
    // The empty trap makes the shell ignore SIGTERM, and an ignored signal stays ignored across
    // exec, so the sleep ignores it too. "ready" is created only after the trap is set, so a test
    // that waits for it knows a stop will have to wait out the grace period.
    return recordingCore("trap '' TERM\n: > \"$dir/ready\"\nexec /bin/sleep 600");
}

// A file that cannot be opened reads as an empty array, so a comparison against a missing file
// fails the check instead of aborting the test.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Falls back to the fixed id 65534 when the password database has no entry of that name.
uid_t nobody() {
    const passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

// Text that is not a JSON object gives an empty object, so such a mismatch shows up in QCOMPARE
// rather than being thrown.
QJsonObject object(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// What a connect to the socket at `path` answers: 0 when something listens there, else the error.
int connectError(const QString& path) {
    // A Unix stream socket is used, so the answer is 0 only when a process is accepting on the
    // path. A socket file with no listener gives ECONNREFUSED, and an absent path gives ENOENT.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // qstrncpy stops at the size of sun_path and always terminates the string, so an overlong path
    // is cut rather than overrunning the address.
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
    // errno is read right after connect and before close, because close may set it again.
    const int error =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Rewrites the DER signature at `path` in PEM, followed by `after`.
bool rewriteAsPem(const QString& path, const QByteArray& after) {
    // The DER bytes are wrapped in a CMS armour block in place of the original file.
    QByteArray pem = "-----BEGIN CMS-----\n";
    const QByteArray base64 = read(path).toBase64();
    // Base64 text is split into 64-character lines. For 150 characters, that gives lines of 64, 64
    // and 22 characters, each ending in a newline.
    for (qsizetype line = 0; line < base64.size(); line += 64) pem += base64.mid(line, 64) + '\n';
    // `after` comes after the END line, which lets the tests place either stray text or blank
    // lines after the signature.
    pem += "-----END CMS-----\n" + after;
    QFile file(path);
    // The file is truncated before writing, and a short write counts as failure, so the caller
    // knows the whole PEM is on disk.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(pem) == pem.size();
}

}  // namespace

// The helper as a real root process on a socket in a temporary directory, driven by real client processes
// whose executables are signed (or not) in the ways the helper must tell apart, and running a tunnel core
// installed in its slot.
class HalvornHelperTest : public QObject {
    Q_OBJECT

    SigningFixture signing_;
    // Set in initTestCase and reused by every test that needs a client the helper admits.
    QString client_;  // signed by the test team under the trusted anchor
    // A copy of the same test client that is given no signature file.
    QString unsignedClient_;

    // A path inside the build tree. Every client the tests run is a copy of this executable,
    // placed by the signing fixture.
    static QString testClient() {
        return QStringLiteral(TUNVEXA_BINARY_DIR "/tests/fixtures/halvorn_client/halvorn_test_client");
    }

    std::unique_ptr<HalvornProcess> startHelper(HalvornProcess::Options options = {},
                                                const QByteArray& core = recordingCore()) {
        // Only empty fields are filled in. A test that sets a deliberately wrong trust anchor,
        // such as the ".missing" path, keeps that value.
        if (options.teamId.isEmpty()) options.teamId = SigningFixture::teamId;
        if (options.trustAnchor.isEmpty()) options.trustAnchor = signing_.trustAnchor();
        auto helper = std::make_unique<HalvornProcess>(options);
        // Returns null if the core cannot be installed or the helper does not start, and each
        // caller's QVERIFY(helper) then stops the test.
        if (!helper->installCore(core) || !helper->start()) return nullptr;
        return helper;
    }

    // Each call starts a fresh client process on its own connection and returns the reply to the
    // one request.
    static QJsonObject call(HalvornProcess& helper, const QString& executable, const QByteArray& line) {
        HalvornClient client(executable, helper.socketPath());
        return client.call(line);
    }

    static QJsonObject status(HalvornProcess& helper, const QString& executable) {
        // The id is always 7, which is why the expected status objects in these tests carry "id"
        // 7.
        return call(helper, executable, HalvornClient::request(7, "getStatus"));
    }

    static int launch(HalvornProcess& helper, const QString& executable, const QByteArray& document = {}) {
        // Gives the reported process id. This is -1 when the helper refuses the launch, and 0 when
        // the reply has no such field, since toInt on an undefined value is 0.
        return call(helper, executable, HalvornClient::launchRequest(1, document))["processIdentifier"]
            .toInt();
    }

private slots:
    void initTestCase() {
        // Nothing else can run without working signing tools, so this is checked first.
        QVERIFY(signing_.ready());
        // The copy is signed under the team's signer. The unsigned copy below never gets a
        // signature file.
        client_ = signing_.copy(testClient(), "client");
        QVERIFY(signing_.sign(client_, SigningFixture::Signer::team));
        unsignedClient_ = signing_.copy(testClient(), "unsigned-client");
    }

    void admittedClientRunsTheFourOperations() {
        auto helper = startHelper();
        QVERIFY(helper);
        HalvornClient client(client_, helper->socketPath());

        QCOMPARE(client.call(HalvornClient::request(1, "getHelperVersion")),
                 (QJsonObject{{"id", 1}, {"version", "4"}}));
        // A stop with nothing running still reports success with a null error. The log check at
        // the end shows it wrote no "Stopping" line.
        QCOMPARE(client.call(HalvornClient::request(2, "stopSingBox")),
                 (QJsonObject{{"id", 2}, {"success", true}, {"error", QJsonValue::Null}}));

        // With no document given, launchRequest supplies its own. The reply carries the child's
        // process id and a null error.
        const QJsonObject launched = client.call(HalvornClient::launchRequest(3));
        const int pid = launched["processIdentifier"].toInt();
        QVERIFY2(pid > 0, QJsonDocument(launched).toJson());
        QVERIFY(launched["error"].isNull());
        // The log line names the same PID as the reply, so the helper started exactly the process
        // it reported.
        QVERIFY(helper->waitForLog(QString("[Halvorn] sing-box started, PID=%1").arg(pid)));
        QCOMPARE(client.call(HalvornClient::request(4, "getStatus")),
                 (QJsonObject{{"id", 4}, {"running", true}, {"processIdentifier", pid}}));
        // Only the first space-separated field of the pid file is compared; it must hold the
        // reported PID.
        QCOMPARE(read(helper->stateDirectory() + "/sing-box.pid").split(' ').value(0),
                 QByteArray::number(pid));

        QCOMPARE(client.call(HalvornClient::request(5, "stopSingBox")),
                 (QJsonObject{{"id", 5}, {"success", true}, {"error", QJsonValue::Null}}));
        QVERIFY(helper->waitForLog(QString("[Halvorn] Stopping sing-box (PID %1)").arg(pid)));
        // Code 15 is the SIGTERM number, the signal the stop sent.
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 15 (reason: 2)"));
        QCOMPARE(client.call(HalvornClient::request(6, "getStatus")),
                 (QJsonObject{{"id", 6}, {"running", false}, {"processIdentifier", 0}}));
        QCOMPARE(helper->logIndex("Force killing"), -1);
        // The record is removed when the helper handles the child's end, which may come after the
        // reply, hence the retrying check.
        QTRY_VERIFY(!QFile::exists(helper->stateDirectory() + "/sing-box.pid"));
        // The stop before anything ran logged nothing: only the one stop above did.
        QCOMPARE(helper->log().filter("Stopping").size(), 1);
    }

    // The core runs from its slot with fixed arguments, in the state directory, with a clean environment,
    // on the document as the helper wrote it there (root's alone).
    void coreRunsFixedInTheStateDirectory() {
        // The recording core writes its arguments, working directory and environment beside
        // itself, and a copy of the document it was given.
        auto helper = startHelper();
        QVERIFY(helper);
        QVERIFY(launch(*helper, client_) > 0);
        const QString state = helper->stateDirectory();
        // The core writes its record asynchronously after the launch reply, so the test polls for
        // up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->coreDirectory() + "/started"), 30'000);
        const QList<QByteArray> started = read(helper->coreDirectory() + "/started").split('\n');
        QCOMPARE(started.value(0), ("run -c " + state + "/sing-box-config.json").toUtf8());
        // Paths are compared canonically because the state directory may be reached through a
        // symbolic link, such as a temporary directory under a linked /tmp.
        QCOMPARE(QFileInfo(QString::fromUtf8(started.value(1))).canonicalFilePath(),
                 QFileInfo(state).canonicalFilePath());
        const QByteArray environment = read(helper->coreDirectory() + "/started");
        // The whole record is searched. PATH must be the fixed system list, and no variable the
        // test harness sets may reach the core.
        QVERIFY(environment.contains("PATH=/usr/sbin:/usr/bin:/sbin:/bin"));
        QVERIFY2(!environment.contains("TUNVEXA_SETTINGS_FILE") && !environment.contains("HALVORN_"),
                 environment.constData());

        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(state).constData(), &info), 0);
        // The state directory must be 0700 and the document 0600. Only the permission bits are
        // compared, with the file type masked off.
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(::stat(QFile::encodeName(state + "/sing-box-config.json").constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
    }

    void refusedClientNeverReachesAnOperation_data() {
        // Each row pairs a way of spoiling the client's signature with the log line the helper
        // must write before rejecting the client.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("logged");
        QTest::newRow("unsigned") << "unsigned"
                                  << "[Halvorn] Code signing validation failed: 1";
        QTest::newRow("signature not CMS") << "garbage"
                                           << "[Halvorn] Code signing validation failed: 2";
        QTest::newRow("DER with bytes after it") << "trailing"
                                                 << "[Halvorn] Code signing validation failed: 2";
        QTest::newRow("PEM with text after it") << "pemTrailing"
                                                << "[Halvorn] Code signing validation failed: 2";
        QTest::newRow("signature a link to a device") << "deviceLink"
                                                      << "[Halvorn] Code signing validation failed: 2";
        QTest::newRow("signature a FIFO") << "fifo"
                                          << "[Halvorn] Code signing validation failed: 2";
        QTest::newRow("other anchor") << "otherAnchor"
                                      << "[Halvorn] Code signing validation failed: 3";
        QTest::newRow("modified after signing") << "modified"
                                                << "[Halvorn] Code signing validation failed: 4";
        QTest::newRow("other team") << "otherTeam"
                                    << "[Halvorn] Code signing validation failed: 5";
        QTest::newRow("SHA-1 digest") << "sha1"
                                      << "[Halvorn] Code signing validation failed: 7";
        // Here the client is correctly signed. It is the helper that is pointed at a trust anchor
        // file that does not exist, so the failure comes from building the requirement, not from
        // validation.
        QTest::newRow("trust anchor missing") << "noAnchor"
                                              << "[Halvorn] Failed to create SecRequirement";
    }
    void refusedClientNeverReachesAnOperation() {
        QFETCH(QString, how);
        QFETCH(QString, logged);
        // Each row gets its own copy, named after the row.
        const QString executable = signing_.copy(testClient(), "refused-" + how);
        const QString sig = executable + ".sig";
        // Removes any signature file left at that name, so only what this row creates is present.
        QFile::remove(sig);
        if (how == "otherAnchor") QVERIFY(signing_.sign(executable, SigningFixture::Signer::otherAnchor));
        if (how == "otherTeam") QVERIFY(signing_.sign(executable, SigningFixture::Signer::otherTeam));
        if (how == "noAnchor") QVERIFY(signing_.sign(executable, SigningFixture::Signer::team));
        if (how == "sha1") QVERIFY(signing_.sign(executable, SigningFixture::Signer::team, "sha1"));
        // "modified" appends a NUL byte to the signed executable, so its digest no longer matches.
        // "trailing" appends the byte to the DER signature itself.
        if (how == "modified" || how == "trailing") {
            QVERIFY(signing_.sign(executable, SigningFixture::Signer::team));
            QFile file(how == "modified" ? executable : sig);
            QVERIFY(file.open(QIODevice::Append));
            // The explicit length of 1 is needed: written as a C string, "\0" would be empty and
            // nothing would be appended.
            file.write("\0", 1);
        }
        if (how == "pemTrailing") {
            QVERIFY(signing_.sign(executable, SigningFixture::Signer::team));
            QVERIFY(rewriteAsPem(sig, "not part of the signature\n"));
        }
        if (how == "garbage") {
            QFile file(sig);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a signature");
        }
        // A signature path that links to /dev/zero would never reach end of file if read to the
        // end.
        if (how == "deviceLink") QVERIFY(QFile::link("/dev/zero", sig));
        // A FIFO with no writer blocks an open for reading; the helper must still reach a verdict.
        if (how == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(sig).constData(), 0644), 0);
        HalvornProcess::Options options;
        if (how == "noAnchor") options.trustAnchor = signing_.trustAnchor() + ".missing";
        auto helper = startHelper(options);
        QVERIFY(helper);

        HalvornClient client(executable, helper->socketPath());
        // The PID is taken before finish, because the client process may be gone afterwards, and
        // the log line names it.
        const qint64 pid = client.processId();
        // finish sends the text and collects every reply until the helper closes the connection.
        const auto replies = client.finish(HalvornClient::launchRequest(1) + "\n");
        // There is exactly one reply, and its id is null: the refusal comes before any request is
        // read.
        QCOMPARE(replies,
                 (QList<QJsonObject>{{{"id", QJsonValue::Null}, {"refusal", "client not admitted"}}}));

        const QString rejected = QString("[Halvorn] Rejected XPC connection from PID %1").arg(pid);
        QVERIFY(helper->waitForLog(rejected));
        QVERIFY(helper->logIndex(logged) >= 0);
        // The cause must be logged before the rejection that it led to.
        QVERIFY(helper->logIndex(logged) < helper->logIndex(rejected));
        QCOMPARE(helper->logIndex("sing-box started"), -1);
    }

    // The same signature in PEM is as good, with the blank lines an editor may leave after it.
    void pemSignatureIsAdmitted() {
        // A correctly signed copy whose DER signature is then rewritten as PEM.
        const QString executable = signing_.copy(testClient(), "pem-client");
        QVERIFY(signing_.sign(executable, SigningFixture::Signer::team));
        // Trailing "\r\n\n" must not count as content after the signature, unlike the
        // "pemTrailing" row.
        QVERIFY(rewriteAsPem(executable + ".sig", "\r\n\n"));
        auto helper = startHelper();
        QVERIFY(helper);
        QCOMPARE(call(*helper, executable, HalvornClient::request(1, "getHelperVersion"))["version"], "4");
    }

    // A signed client's bytes with a terabyte of holes after them: refused by its size at once, never read,
    // while a real client is served meanwhile.
    void hugeSparseExecutableIsRefusedUnread() {
        const QString executable = signing_.copy(testClient(), "sparse-client");
        // QFile::copy fails when the destination exists, so an existing signature from an earlier
        // run also passes.
        QVERIFY(QFile::copy(client_ + ".sig", executable + ".sig") || QFile::exists(executable + ".sig"));
        // 1 << 40 is 1,099,511,627,776 bytes. Growing the file this way adds holes rather than
        // written data, so the disk is not filled.
        QVERIFY(QFile::resize(executable, qint64(1) << 40));
        auto helper = startHelper();
        QVERIFY(helper);

        QElapsedTimer clock;
        clock.start();
        // Only the connection is opened here. The real client's request on the next line must be
        // answered while this one is still being judged.
        HalvornClient huge(executable, helper->socketPath());
        QCOMPARE(call(*helper, client_, HalvornClient::request(1, "getHelperVersion"))["version"], "4");
        // The helper closes the oversized client's connection within 5 s.
        QVERIFY(huge.waitUntilClosed(5'000));
        QVERIFY(helper->waitForLog("[Halvorn] Code signing validation failed: 6"));
        // The whole sequence must finish in under a second, which could not happen if the terabyte
        // were read.
        QVERIFY2(clock.elapsed() < 1'000, qPrintable(QString::number(clock.elapsed())));
        // Removed so the huge file does not stay in the fixture directory.
        QFile::remove(executable);
    }

    // Nothing a client names runs as root, whatever it sends and however it came by its connection: only
    // the installed core runs, on the helper's own copy of the document.
    void clientNamedProgramsNeverRun_data() {
        // Each row is one way a client could try to get a program of its choosing run by the
        // helper.
        QTest::addColumn<QString>("how");
        QTest::newRow("launch naming /bin/sh") << "namesShell";
        QTest::newRow("launch naming its own script") << "namesScript";
        QTest::newRow("signed copy beside a script") << "copyBesideScript";
        QTest::newRow("exec into a script after admission") << "execAfter";
        QTest::newRow("exec right after connecting") << "execAtOnce";
        QTest::newRow("socket handed to another program") << "handOver";
    }
    void clientNamedProgramsNeverRun() {
        QFETCH(QString, how);
        auto helper = startHelper();
        QVERIFY(helper);
        // Every program the client names writes this marker. The marker's absence at the end
        // proves none of them ran.
        const QString marker = helper->file("ran-as-root");
        // The script is named like the core, so the only difference from the real core is where it
        // lies.
        const QString script = helper->file("user/sing-box");
        QVERIFY(QDir().mkpath(helper->file("user")));
        {
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n: > '" + marker.toUtf8() + "'\n");
        }
        // Execute bits are added for owner and others, so the helper could run the script if it
        // chose to.
        QVERIFY(QFile::setPermissions(
            script, QFile::permissions(script) | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        // An old-style launch that names the program, its arguments and its directory, with a document.
        const QJsonObject namedArguments{{"path", how == "namesShell" ? "/bin/sh" : script},
                                         {"arguments", QJsonArray{"-c", ": > '" + marker + "'"}},
                                         {"workingDirectory", helper->file("user")},
                                         {"configuration", "{}"}};
        const QByteArray namedLaunch = HalvornClient::request(2, "launchSingBox", namedArguments);
        const QByteArray relayToScript = "exec " + script.toUtf8();

        QList<QJsonObject> replies;
        // An admitted client sends the named launch directly, naming either /bin/sh or the script.
        if (how == "namesShell" || how == "namesScript") {
            replies = HalvornClient(client_, helper->socketPath()).finish(namedLaunch + "\n");
        } else if (how == "copyBesideScript") {
            // A correctly signed copy of the client, with its signature, placed in the same
            // directory as the script named sing-box.
            const QString copy = helper->file("user/tunvexa");
            QVERIFY(QFile::copy(client_, copy) && QFile::copy(client_ + ".sig", copy + ".sig"));
            // The copy's permissions are copied too, so the copy can be executed.
            QVERIFY(QFile::setPermissions(copy, QFile::permissions(client_)));
            replies = HalvornClient(copy, helper->socketPath()).finish(namedLaunch + "\n");
        } else if (how == "execAfter" || how == "execAtOnce") {
            // The process exec's an unsigned program that keeps the connection and asks for a launch.
            for (int round = 0; round < (how == "execAtOnce" ? 20 : 1); ++round) {
                HalvornClient client(client_, {"--exec", helper->socketPath(), how == "execAfter" ? "1" : "0",
                                               unsignedClient_, "--fd", "3"});
                replies += client.finish(namedLaunch + "\n");
            }
            // Only these two rows require every reply to be a refusal.
            for (const QJsonObject& reply : replies)
                QVERIFY2(reply.contains("refusal"), QJsonDocument(reply).toJson().constData());
        } else {
            HalvornClient client(client_,
                                 {"--hand-over", helper->socketPath(), unsignedClient_, "--fd", "3"});
            replies = client.finish(namedLaunch + "\n");
        }

        // Whatever was started is the installed core, on the helper's document, in its state directory.
        if (helper->logIndex("sing-box started") >= 0) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->coreDirectory() + "/started"), 30'000);
            QVERIFY(
                read(helper->coreDirectory() + "/started")
                    .startsWith("run -c " + helper->stateDirectory().toUtf8() + "/sing-box-config.json\n"));
        }
        // Gives any program started by mistake time to write the marker before its absence is
        // checked.
        QTest::qWait(200);
        QVERIFY2(!QFile::exists(marker), qPrintable(helper->log().join('\n')));
        // The helper must survive every row.
        QVERIFY(helper->isRunning());
    }

    // The core is run only from a slot that is root's own all the way up; otherwise the launch is refused
    // with a text the client shows, and nothing runs.
    void unsafeOrMissingCoreIsRefused_data() {
        // Each row spoils the core's slot in one way after the helper has started.
        QTest::addColumn<QString>("how");
        QTest::newRow("missing") << "missing";
        QTest::newRow("owned by a user") << "userOwned";
        QTest::newRow("writable by others") << "worldWritable";
        QTest::newRow("directory owned by a user") << "userDirectory";
        QTest::newRow("directory writable by its group") << "groupDirectory";
        QTest::newRow("under /tmp") << "underTmp";
        QTest::newRow("a link to a user's file") << "linkToUserFile";
    }
    void unsafeOrMissingCoreIsRefused() {
        QFETCH(QString, how);
        // QTemporaryDir lies under the system temporary directory, which is what the "underTmp"
        // row needs.
        QTemporaryDir tmp;  // in /tmp
        HalvornProcess::Options options;
        // The core path must be set before start, because the helper takes it from its options.
        if (how == "underTmp") options.corePath = tmp.filePath("sing-box");
        auto helper = startHelper(options);
        QVERIFY(helper);
        const QByteArray core = QFile::encodeName(helper->coreSlot());
        const QByteArray directory = QFile::encodeName(helper->coreDirectory());
        if (how == "missing") QVERIFY(QFile::remove(helper->coreSlot()));
        // The core is given to nobody with group 0, so only the owner differs from a root-owned
        // core.
        if (how == "userOwned") QCOMPARE(::chown(core.constData(), nobody(), 0), 0);
        // 0757 adds write permission for others to the core file.
        if (how == "worldWritable") QCOMPARE(::chmod(core.constData(), 0757), 0);
        if (how == "userDirectory") QCOMPARE(::chown(directory.constData(), nobody(), 0), 0);
        // 0775 makes the core's directory writable by its group.
        if (how == "groupDirectory") QCOMPARE(::chmod(directory.constData(), 0775), 0);
        // The helper's own core is copied to the path under /tmp, so a file does exist there. It
        // is refused because of where it lies.
        if (how == "underTmp") QVERIFY(QFile::copy(helper->coreSlot(), options.corePath));
        if (how == "linkToUserFile") {
            const QString userFile = helper->file("user-core");
            // The real core becomes a user's file, and a symbolic link to it takes its place in
            // the slot.
            QVERIFY(QFile::rename(helper->coreSlot(), userFile));
            QCOMPARE(::chown(QFile::encodeName(userFile).constData(), nobody(), 0), 0);
            QVERIFY(QFile::link(userFile, helper->coreSlot()));
        }

        const QJsonObject reply = call(*helper, client_, HalvornClient::launchRequest(1));
        // -1 marks a refused launch.
        QCOMPARE(reply["processIdentifier"], -1);
        const QString error = reply["error"].toString();
        // The error must name the configured path: the /tmp path for that row, the usual slot
        // otherwise.
        const QString slot = how == "underTmp" ? options.corePath : helper->coreSlot();
        QVERIFY2(error.startsWith("The tunnel core is not installed: " + slot), qPrintable(error));
        // The same text the client receives must also be in the helper's log.
        QVERIFY(helper->logIndex("[Halvorn] Failed to launch sing-box: " + error) >= 0);
        QCOMPARE(status(*helper, client_)["running"], false);
        // No record from the recording core, so nothing was executed.
        QVERIFY(!QFile::exists(helper->coreDirectory() + "/started"));
    }

    // Whatever the client builds, the core gets as the client built it: only the rule-set paths name the
    // helper's own files, the cache file lies in the helper's state directory, and the tun stack is the
    // one the installed build runs.
    void clientDocumentsAreAcceptedAsWritten_data() {
        QTest::addColumn<QByteArray>("document");
        // Labels are paired by index with the order of the sample nodes.
        const QStringList protocols{"vless reality", "vmess ws", "vmess tcp", "shadowsocks", "trojan"};
        const QList<ServerNode> nodes = sample_nodes::allProtocols();
        for (int i = 0; i < nodes.size(); ++i) {
            // Each node is built twice, once in smart routing mode and once in global mode.
            for (const bool smart : {true, false}) {
                QTest::addRow("%s, %s", qPrintable(protocols[i]), smart ? "smart" : "global")
                    << client_core_document::build({nodes[i]}, smart);
            }
        }
        // All nodes in one document, which the client builds around a selector.
        QTest::newRow("selector, smart") << client_core_document::build(nodes, true);
        QTest::newRow("selector, global") << client_core_document::build(nodes, false);
        // Two variants in which optional fields are removed, so the document omits those parts.
        QTest::newRow("vmess ws without headers or tls") << client_core_document::build(
            {sample_nodes::changed(sample_nodes::vmessWs(), [](ServerNode& node) {
                node.wsHeaders.reset();
                node.sni = QString();
            })});
        QTest::newRow("vless without reality") << client_core_document::build({sample_nodes::changed(
            sample_nodes::vlessReality(), [](ServerNode& node) { node.publicKey.reset(); })});
    }
    void clientDocumentsAreAcceptedAsWritten() {
        QFETCH(QByteArray, document);
        auto helper = startHelper();
        QVERIFY(helper);
        const QJsonObject reply = call(*helper, client_, HalvornClient::launchRequest(1, document));
        QVERIFY2(reply["processIdentifier"].toInt() > 0, QJsonDocument(reply).toJson());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->coreDirectory() + "/started"), 30'000);

        // The expectation is the client's own document with just two rewrites: the rule-set paths
        // and the cache file path.
        QJsonObject expected = object(document);
        QJsonObject route = expected["route"].toObject();
        QJsonArray sets = route["rule_set"].toArray();
        // For a non-const QJsonArray, `auto` here is a QJsonValueRef, so assigning to `set` writes
        // into `sets`.
        for (auto set : sets) {
            QJsonObject rewritten = set.toObject();
            // A rule set tagged t is expected at <coreDirectory>/t.srs, whatever path the client
            // gave.
            rewritten["path"] = helper->coreDirectory() + "/" + rewritten["tag"].toString() + ".srs";
            set = rewritten;
        }
        route["rule_set"] = sets;
        expected["route"] = route;
        QJsonObject experimental = expected["experimental"].toObject();
        QJsonObject cache = experimental["cache_file"].toObject();
        cache["path"] = helper->stateDirectory() + "/cache.db";
        experimental["cache_file"] = cache;
        expected["experimental"] = experimental;
        // Comparing parsed objects ignores key order and whitespace, so only content counts.
        QCOMPARE(object(read(helper->coreDirectory() + "/document.json")), expected);

        // And the real core reads it, with the build's own rule sets in place of the test's.
        const QString realCore = QStringLiteral(TUNVEXA_SHARED_DIR "/tunnel-core/sing-box-1.10.7");
        if (!QFile::exists(realCore)) QSKIP("the real tunnel core is not beside the repository");
        QString text = QString::fromUtf8(read(helper->coreDirectory() + "/document.json"));
        // The paths that point into the test's core directory are pointed at the build's rule-set
        // files, so the real core finds actual .srs files.
        text.replace(helper->coreDirectory(), QStringLiteral(TUNVEXA_BINARY_DIR "/assets/rule-sets"));
        QTemporaryDir work;
        QFile copy(work.filePath("document.json"));
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(text.toUtf8()) > 0);
        copy.close();
        QProcess check;
        // "check" only parses and validates the document. Nothing is started.
        check.start(realCore, {"check", "-c", copy.fileName()});
        QVERIFY(check.waitForFinished(60'000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    }

    // The core reads a key by its exact name and else by a case-folded one, so every key not written
    // exactly as the client writes it is refused, naming it; so is every value out of its range. The core
    // running before the refused launch runs on untouched.
    void hostileDocumentsAreRefused_data() {
        // Each row either puts `key` into the object at `where` in the typical client document, or
        // replaces that object with `value`.
        QTest::addColumn<QString>("where");  // JSON pointer of the object the key goes into
        QTest::addColumn<QString>("key");    // empty: `value` replaces the object at `where`
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("refusal");
        // An outbound of type tor that names a program to execute.
        const QByteArray tor = "[{\"type\": \"tor\", \"tag\": \"t\", \"executable_path\": \"/home/u/evil\"}]";
        // A database object that names a system path and a download address on the loopback
        // interface.
        const QByteArray database =
            "{\"path\": \"/etc/cron.d/x\", \"download_url\": \"https://127.0.0.1:1/x\"}";
        const auto add = [](const char* name, const char* where, const QString& key, const QByteArray& value,
                            const QString& refusal) {
            QTest::newRow(name) << QString(where) << key << value << refusal;
        };
        add("a program, key in upper case", "", "Outbounds", tor,
            "the keys \"outbounds\" and \"Outbounds\" name the same field");
        // Under Unicode case folding, U+017F (long s) folds to "s", so this key folds to
        // "outbounds".
        add("a program, key with a long s", "", "outbound\u017F", tor,
            "the keys \"outbounds\" and \"outbound\u017F\" name the same field");
        // Replaces the second outbound with a tor outbound that keeps the tag node-0.
        add("a program, lower case", "/outbounds/1", "", "{\"type\": \"tor\", \"tag\": \"node-0\"}",
            "is of type \"tor\", which the helper does not run");
        add("GeoIP download", "/route", "GeoIP", database, "unknown key \"GeoIP\" in the document.route");
        add("Geosite download", "/route", "Geosite", database, "unknown key \"Geosite\"");
        add("geoip download, lower case", "/route", "geoip", database, "unknown key \"geoip\"");
        add("files served", "/experimental/clash_api", "External_UI", "\"/\"", "unknown key \"External_UI\"");
        add("files fetched and unzipped", "/experimental/clash_api", "External_UI_Download_URL",
            "\"https://127.0.0.1:1/ui.zip\"", "unknown key \"External_UI_Download_URL\"");
        add("controller off loopback", "/experimental/clash_api", "external_controller", "\"0.0.0.0:9090\"",
            "external_controller is not a loopback address and port");
        add("log written anywhere", "/log", "Output", "\"/etc/ld.so.preload\"", "unknown key \"Output\"");
        add("log written anywhere, upper case", "/log", "OUTPUT", "\"/etc/ld.so.preload\"",
            "unknown key \"OUTPUT\"");
        add("cache file anywhere", "/experimental/cache_file", "Path", "\"/etc/x\"", "unknown key \"Path\"");
        add("rule set read from anywhere", "/route/rule_set/0", "Path", "\"/etc/shadow\"",
            "the keys \"path\" and \"Path\" name the same field");
        add("remote rule set", "/route/rule_set/0", "type", "\"remote\"", "is not one of \"local\"");
        // A tag that climbs out of the directory, refused because tags must come from a fixed
        // list.
        add("rule set climbing out", "/route/rule_set/0", "tag", "\"../../etc/x\"", "tag is not one of");
        add("client certificate", "/outbounds/5/tls", "Certificate_Path", "\"/etc/shadow\"",
            "unknown key \"Certificate_Path\"");
        add("ech configuration file", "/outbounds/5/tls", "ECH",
            "{\"enabled\": true, \"Config_Path\": \"/x\"}", "unknown key \"ECH\"");
        add("open proxy", "", "Inbounds", "[{\"type\": \"socks\", \"listen\": \"0.0.0.0\"}]",
            "the keys \"inbounds\" and \"Inbounds\" name the same field");
        // A second tun inbound is added at index 1.
        add("second inbound", "/inbounds/1", "", "{\"type\": \"tun\", \"tag\": \"tun-in\"}", "tun");
        add("profiler", "/experimental", "Debug", "{\"listen\": \"0.0.0.0:6060\"}", "unknown key \"Debug\"");
        add("statistics service", "/experimental", "v2ray_api", "{\"listen\": \"0.0.0.0:1\"}",
            "unknown key \"v2ray_api\"");
        add("remote rule sets", "/route", "Rule_Set", "[]",
            "the keys \"rule_set\" and \"Rule_Set\" name the same field");
        add("protected path", "/outbounds/4", "Protect_Path", "\"/tmp/x\"", "unknown key \"Protect_Path\"");
        add("clock set from a server", "", "ntp", "{\"enabled\": true, \"write_to_system\": true}",
            "unknown key \"ntp\" in the document");
        // U+212A (Kelvin sign) folds to "k", so this key folds to "packet_encoding".
        add("Kelvin sign", "/outbounds/1", "pac\u212Aet_encoding", "\"xudp\"",
            "the keys \"packet_encoding\" and \"pac\u212Aet_encoding\" name the same field");
        // The stack must be one of a set of strings, so the number 5 is refused.
        add("tun stack of the wrong type", "/inbounds/0", "stack", "5", "stack is not one of");
        add("selector naming no outbound", "/outbounds/0", "default", "\"node-99\"",
            "the selector names \"node-99\", which is no outbound");
        add("rule sending to a node directly", "/route/rules/0", "outbound", "\"node-1\"",
            "outbound is not one of");
        // With both `where` and `key` empty, `value` is sent byte for byte as the whole document.
        add("not an object", "", "", "[]", "not a JSON object");
        // 40,000 opening brackets and then 40,000 closing ones.
        add("deep nesting", "", "", QByteArray(40'000, '[') + QByteArray(40'000, ']'), "nested too deeply");
        // Sent as raw text because parsing it into an object would merge the duplicate keys.
        add("same key twice", "", "", "{\"log\": {\"level\": \"info\"}, \"log\": {\"level\": \"info\"}}",
            "the keys \"log\" and \"log\" name the same field");
    }
    void hostileDocumentsAreRefused() {
        QFETCH(QString, where);
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, refusal);
        auto helper = startHelper();
        QVERIFY(helper);
        // A core is started first, so the test can show that a refused launch leaves it running.
        const int running = launch(*helper, client_);
        QVERIFY(running > 0);

        QByteArray hostile = value;
        // Only rows that name a place are parsed and edited. The others are sent unchanged.
        if (!where.isEmpty() || !key.isEmpty()) {
            // ordered_json keeps the typical document's key order, so only the inserted key
            // differs.
            nlohmann::ordered_json document = nlohmann::ordered_json::parse(client_core_document::typical());
            // An empty pointer addresses the whole document.
            auto& target = document[nlohmann::ordered_json::json_pointer(where.toStdString())];
            auto given = nlohmann::ordered_json::parse(value.toStdString());
            // An empty key replaces the addressed object. Otherwise the key is added beside the
            // existing ones, so "Outbounds" ends up next to "outbounds".
            if (key.isEmpty())
                target = given;
            else
                target[key.toStdString()] = given;
            hostile = QByteArray::fromStdString(document.dump());
        }
        const QJsonObject reply = call(*helper, client_, HalvornClient::launchRequest(2, hostile));
        QCOMPARE(reply["processIdentifier"], -1);
        const QString error = reply["error"].toString();
        // The fixed prefix must come first, and the refusal text for the row must appear somewhere
        // in the error.
        QVERIFY2(error.startsWith("The tunnel configuration was refused: ") && error.contains(refusal),
                 qPrintable(error));
        // The first core still has the same PID, so the refused launch neither stopped nor
        // replaced it.
        QCOMPARE(status(*helper, client_)["processIdentifier"], running);
        // One start in the whole log: the refused launch got no further than checking.
        QCOMPARE(helper->log().filter("sing-box started").size(), 1);
        // The document is refused before the step that would stop the existing core.
        QCOMPARE(helper->logIndex("Stopping existing sing-box"), -1);
    }

    void twoAdmittedClientsActOnTheSameProcess() {
        auto helper = startHelper();
        QVERIFY(helper);
        // Both clients stay connected at once.
        HalvornClient first(client_, helper->socketPath());
        HalvornClient second(client_, helper->socketPath());
        QCOMPARE(first.call(HalvornClient::request(1, "getHelperVersion"))["version"], "4");
        QCOMPARE(second.call(HalvornClient::request(1, "getHelperVersion"))["version"], "4");

        // The id 1 is reused across connections, since ids only match replies on their own
        // connection.
        const int pid = first.call(HalvornClient::launchRequest(1))["processIdentifier"].toInt();
        QVERIFY(pid > 0);
        // The second connection sees the process the first launched: the core's state is the
        // helper's, not the connection's.
        QCOMPARE(second.call(HalvornClient::request(2, "getStatus"))["processIdentifier"], pid);
        QCOMPARE(second.call(HalvornClient::request(3, "stopSingBox"))["success"], true);
        QCOMPARE(first.call(HalvornClient::request(4, "getStatus")),
                 (QJsonObject{{"id", 4}, {"running", false}, {"processIdentifier", 0}}));
    }

    void stopForceKillsACoreThatIgnoresTermination() {
        // The core ignores SIGTERM, so the stop must go on to the forced kill.
        auto helper = startHelper({}, stubbornCore());
        QVERIFY(helper);
        HalvornClient client(client_, helper->socketPath());
        const int pid = client.call(HalvornClient::launchRequest(1))["processIdentifier"].toInt();
        QVERIFY(pid > 0);
        // Waiting for "ready" means the SIGTERM trap is in place before the stop is sent.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->coreDirectory() + "/ready"), 30'000);

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(client.call(HalvornClient::request(2, "stopSingBox"))["success"], true);
        // The stop reply comes only after the grace period. 2900 ms allows for timer slack below 3
        // s.
        QVERIFY(clock.elapsed() >= 2900);  // the 3 s grace comes first
        QVERIFY(helper->logIndex(QString("[Halvorn] Force killing sing-box (PID %1)").arg(pid)) >= 0);
        // Code 9 is the SIGKILL number, the signal that finally ended the core.
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 9 (reason: 2)"));
        QCOMPARE(client.call(HalvornClient::request(3, "getStatus"))["running"], false);
        // Its record went with it: nothing is later taken for a core left by an earlier run.
        QTRY_VERIFY(!QFile::exists(helper->stateDirectory() + "/sing-box.pid"));
        // A later stop with nothing running must not take anything for a core left from before.
        QCOMPARE(client.call(HalvornClient::request(4, "stopSingBox"))["success"], true);
        QCOMPARE(helper->logIndex("left by an earlier run"), -1);
    }

    void secondLaunchReplacesTheFirst() {
        auto helper = startHelper();
        QVERIFY(helper);
        HalvornClient client(client_, helper->socketPath());
        // Each launch goes through its own one-shot client. The second launch must stop the first
        // core and return a new PID.
        const int first = launch(*helper, client_);
        const int second = launch(*helper, client_);
        QVERIFY(first > 0 && second > 0 && first != second);
        // The log names the first core's PID as the one being replaced.
        QVERIFY(helper->logIndex(QString("[Halvorn] Stopping existing sing-box (PID %1)").arg(first)) >= 0);

        // The first child's termination handler has run (or runs now); it must leave the second in place.
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 15 (reason: 2)"));
        // Repeated so that a late handler clearing the state would be caught.
        for (int round = 0; round < 3; ++round)
            QCOMPARE(status(*helper, client_),
                     (QJsonObject{{"id", 7}, {"running", true}, {"processIdentifier", second}}));
        // The pid file now names the second core.
        QCOMPARE(read(helper->stateDirectory() + "/sing-box.pid").split(' ').value(0),
                 QByteArray::number(second));
        // The first core's end took its document along, not the second's.
        QVERIFY(QFile::exists(helper->stateDirectory() + "/sing-box-config.json"));
    }

    // The document holds the servers' credentials: it goes with the core it was written for, however
    // that core ends.
    void documentGoesWithItsCore_data() {
        // Each row ends the core in a different way.
        QTest::addColumn<QString>("end");
        QTest::newRow("stopped") << "stop";
        QTest::newRow("ended by itself") << "crash";
        QTest::newRow("the helper stopped") << "helper stop";
        QTest::newRow("ended while no helper ran") << "helper restart";
    }
    void documentGoesWithItsCore() {
        QFETCH(QString, end);
        // The "crash" core sleeps for a second and then exits with code 3 by itself. The others
        // sleep until stopped.
        auto helper = startHelper({}, end == "crash" ? recordingCore("sleep 1\nexit 3") : recordingCore());
        QVERIFY(helper);
        const QString document = helper->stateDirectory() + "/sing-box-config.json";
        const int pid = launch(*helper, client_);
        QVERIFY(pid > 0);
        // The document exists as long as its core runs.
        QVERIFY(QFile::exists(document));
        if (end == "stop") {
            QCOMPARE(call(*helper, client_, HalvornClient::request(2, "stopSingBox"))["success"], true);
        } else if (end == "helper stop") {
            // Terminating the helper with SIGTERM must take the core, and the core's document,
            // with it.
            QVERIFY(helper->kill(SIGTERM));
        } else if (end == "helper restart") {
            // The helper is killed with SIGKILL, so nothing of its own removes the document. The
            // core is then killed directly.
            QVERIFY(helper->kill(SIGKILL));
            QVERIFY(::kill(static_cast<pid_t>(pid), SIGKILL) == 0);
            QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 10'000);
            // With no helper running, the document is still there when the core ends.
            QVERIFY(QFile::exists(document));
            // The restarted helper is the one that must remove the document left behind.
            QVERIFY(helper->start());
        }
        // In every row, the document must be gone within 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(document), 10'000);
    }

    void secondLaunchForceKillsAFirstThatIgnoresTermination() {
        // Both launches run the core that ignores SIGTERM.
        auto helper = startHelper({}, stubbornCore());
        QVERIFY(helper);
        const int first = launch(*helper, client_);
        // The first core must have set its trap, so replacing it requires the forced kill.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->coreDirectory() + "/ready"), 30'000);
        // The reply comes only after the first core has been killed.
        const int second = launch(*helper, client_);
        QVERIFY(second > 0);
        QVERIFY(helper->logIndex(QString("[Halvorn] Force killing sing-box (PID %1)").arg(first)) >= 0);
        QCOMPARE(status(*helper, client_)["processIdentifier"], second);
    }

    void stopNeverKillsTheProcessOfALaterLaunch() {
        auto helper = startHelper({}, stubbornCore());
        QVERIFY(helper);
        // Two separate connections: one stops while the other launches.
        HalvornClient stopper(client_, helper->socketPath());
        HalvornClient launcher(client_, helper->socketPath());
        QVERIFY(stopper.call(HalvornClient::launchRequest(1))["processIdentifier"].toInt() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->coreDirectory() + "/ready"), 30'000);

        // The stop waits for the stubborn core while the other client's launch replaces it with a new one.
        stopper.send(HalvornClient::request(2, "stopSingBox"));
        // Waiting for this line means the stop has picked its target and is waiting out the grace
        // period.
        QVERIFY(helper->waitForLog("[Halvorn] Stopping sing-box"));
        // The launch replaces the stubborn core while the stop is still waiting.
        const int second = launcher.call(HalvornClient::launchRequest(2))["processIdentifier"].toInt();
        QVERIFY(second > 0);
        // next reads the reply to the earlier stop, which has now finished.
        QCOMPARE(stopper.next()["success"], true);
        // The stop ended only the core it began with. The later core keeps running.
        QCOMPARE(launcher.call(HalvornClient::request(3, "getStatus")),
                 (QJsonObject{{"id", 3}, {"running", true}, {"processIdentifier", second}}));
    }

    // The status carries the reason the core gave for failing, read from its output in the state
    // directory, where the client cannot read it itself.
    void statusAfterTheCoreEndedByItself() {
        // A core that exits with code 3 at once. Its output is empty, so the status has no failure
        // field.
        auto helper = startHelper({}, recordingCore("exit 3"));
        QVERIFY(helper);
        QVERIFY(launch(*helper, client_) > 0);
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 3 (reason: 1)"));
        QCOMPARE(status(*helper, client_),
                 (QJsonObject{{"id", 7}, {"running", false}, {"processIdentifier", 0}}));

        // Reinstalls the core in the same helper. The new core writes a colored FATAL line to
        // stderr and exits with code 1.
        QVERIFY(helper->installCore(
            recordingCore("printf '\\033[31mFATAL\\033[0m[0000] start service: boom\\n' >&2\nexit 1")));
        QVERIFY(launch(*helper, client_) > 0);
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 1 (reason: 1)"));
        // The failure text keeps only the message: the color codes, the level word and the
        // bracketed counter are all dropped.
        QCOMPARE(status(*helper, client_), (QJsonObject{{"id", 7},
                                                        {"running", false},
                                                        {"processIdentifier", 0},
                                                        {"failure", "start service: boom"}}));
    }

    // A core that writes without end never fills the helper's disk: its output is emptied once it has
    // grown past the limit, and the core goes on writing at the new end, leaving no hole before it. (The
    // file may be emptied while the core is still writing its 5 MB, so what remains is the rest of
    // those, then the last line.)
    void coreOutputIsKeptWithinItsSize() {
        // The size check runs every 50 ms, so the output is emptied soon after it passes the
        // limit.
        auto helper = startHelper(
            {.outputCheckMs = 50},
            recordingCore("head -c 5000000 /dev/zero | tr '\\0' x\n"
                          "while [ $(stat -c %s sing-box.log) -gt 4194304 ]; do sleep 0.05; done\n"
                          "echo still here\nexec /bin/sleep 600"));
        QVERIFY(helper);
        QVERIFY(launch(*helper, client_) > 0);
        const QString output = helper->stateDirectory() + "/sing-box.log";
        // The file must end with the line written after the emptying.
        QTRY_VERIFY_WITH_TIMEOUT(read(output).endsWith("still here\n"), 30'000);
        const QByteArray content = read(output);
        // Less than 4 MiB remains: the tail of the 5 MB plus the last line.
        QVERIFY(content.size() < 4 * 1024 * 1024);
        // If the core went on writing at its old offset after the file was emptied, the gap would
        // read back as NUL bytes.
        QVERIFY(!content.contains('\0'));
    }

    // Nothing outlives its owner: the helper's termination stops its core (and the core's group) first,
    // and a core left by a helper that was killed outright is stopped by the next one.
    // A helper told to stop takes no more clients before it stops its core: its socket refuses from
    // then on, also through a copy that a command it starts while stopping (the routing clean-up) holds
    // for an instant, so a helper started right after it never finds the socket taken.
    void stoppingHelperListensNoMore() {
        // The core ignores SIGTERM, which keeps the helper in its stopping phase for the whole
        // grace period.
        auto helper = startHelper({}, stubbornCore());
        QVERIFY(helper);
        QVERIFY(launch(*helper, client_) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->coreDirectory() + "/ready"), 30'000);
        // Before the signal, a connect succeeds.
        QCOMPARE(connectError(helper->socketPath()), 0);
        // The signal is sent, and the helper is left to go on stopping by itself.
        QVERIFY(helper->signal(SIGTERM));
        // The core ignores the signal, so the helper waits out its grace before the kill signal.
        QVERIFY(helper->waitForLog("[Halvorn] Stopping sing-box"));
        // The helper is still waiting out the grace period, yet it no longer accepts connections.
        QVERIFY(helper->isRunning());
        // ECONNREFUSED means the socket file is still there but nothing accepts on it.
        QCOMPARE(connectError(helper->socketPath()), ECONNREFUSED);
        QVERIFY(helper->waitForLog("[Halvorn] Force killing sing-box"));
        // Ends the helper so the test leaves nothing running.
        QVERIFY(helper->kill(SIGKILL));
    }

    void noCoreOutlivesTheHelper() {
        // The core starts a sleep in the background and then execs another one, so the core has a
        // child in its own group.
        auto helper = startHelper({}, recordingCore("/bin/sleep 600 & exec /bin/sleep 601"));
        QVERIFY(helper);
        const int pid = launch(*helper, client_);
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->coreDirectory() + "/started"), 30'000);
        QVERIFY(helper->kill(SIGTERM));
        // The log shows the signal that made the helper stop.
        QVERIFY(helper->logIndex("[Halvorn] Stopping on signal 15") >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 10'000);
        // A core stopped by its helper leaves no pid file, so the next helper has nothing to stop.
        QVERIFY(!QFile::exists(helper->stateDirectory() + "/sing-box.pid"));

        // Killed outright, the helper leaves its core running; the next one stops it before serving.
        QFile::remove(helper->coreDirectory() + "/started");
        QVERIFY(helper->start());
        const int orphan = launch(*helper, client_);
        QVERIFY(orphan > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->coreDirectory() + "/started"), 30'000);
        // Killed outright, the helper does not stop its core, as the next line checks.
        QVERIFY(helper->kill(SIGKILL));
        QVERIFY(!processEnded(orphan));
        // The new helper must find the earlier core through its record and stop it before serving.
        QVERIFY(helper->start());
        QVERIFY(helper->logIndex(
                    QString("[Halvorn] Stopped sing-box left by an earlier run (PID %1)").arg(orphan)) >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(orphan), 10'000);
    }

    void badInputEndsOnlyThatConnection_data() {
        // The id column is the id the refusal must carry: null when the frame gives no usable
        // integer id, and the request's own id otherwise.
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QJsonValue>("id");
        QTest::newRow("not JSON") << QByteArray("{\"id\": 1,") << QJsonValue(QJsonValue::Null);
        QTest::newRow("empty line") << QByteArray("") << QJsonValue(QJsonValue::Null);
        QTest::newRow("array") << QByteArray("[1,2]") << QJsonValue(QJsonValue::Null);
        QTest::newRow("no id") << QByteArray("{\"operation\":\"getStatus\"}") << QJsonValue(QJsonValue::Null);
        // An id of 1.5 is not an integer, so the refusal carries no id.
        QTest::newRow("fractional id")
            << QByteArray("{\"id\":1.5,\"operation\":\"getStatus\"}") << QJsonValue(QJsonValue::Null);
        QTest::newRow("unknown operation")
            << QByteArray("{\"id\":4,\"operation\":\"rmRf\"}") << QJsonValue(4);
        QTest::newRow("configuration not text")
            << QByteArray("{\"id\":5,\"operation\":\"launchSingBox\",\"arguments\":{\"configuration\":{}}}")
            << QJsonValue(5);
        // A launch that names a program but carries no document.
        QTest::newRow("no configuration")
            << QByteArray("{\"id\":6,\"operation\":\"launchSingBox\",\"arguments\":{\"path\":\"/bin/sh\"}}")
            << QJsonValue(6);
        // The JSON escape yields a NUL character inside the document text.
        QTest::newRow("NUL in configuration") << QByteArray(
                                                     "{\"id\":7,\"operation\":\"launchSingBox\","
                                                     "\"arguments\":{\"configuration\":\"{}\\u0000\"}}")
                                              << QJsonValue(7);
        // The byte \xff cannot occur in UTF-8, so the frame is refused before any id is taken from
        // it.
        QTest::newRow("not UTF-8") << QByteArray("{\"id\":8,\"operation\":\"get\xff\"}")
                                   << QJsonValue(QJsonValue::Null);
        // The document is 1,048,577 spaces, one byte over 1 MiB, inside an otherwise valid
        // request.
        QTest::newRow("configuration over 1 MiB")
            << "{\"id\":9,\"operation\":\"launchSingBox\",\"arguments\":{\"configuration\":\"" +
                   QByteArray(1024 * 1024 + 1, ' ') + "\"}}"
            << QJsonValue(9);
        // 2 MiB and 5000 more bytes with no newline of their own, so the frame is too long before
        // it is ever complete.
        QTest::newRow("oversized") << QByteArray(2 * 1024 * 1024 + 5000, 'x') << QJsonValue(QJsonValue::Null);
    }
    void badInputEndsOnlyThatConnection() {
        QFETCH(QByteArray, frame);
        QFETCH(QJsonValue, id);
        auto helper = startHelper();
        QVERIFY(helper);
        // A connection opened before the bad input, which must go on being served afterwards.
        HalvornClient bystander(client_, helper->socketPath());
        QCOMPARE(bystander.call(HalvornClient::request(1, "getHelperVersion"))["version"], "4");

        // The request after the bad one is never answered: the connection ends with the refusal.
        HalvornClient offender(client_, helper->socketPath());
        // A valid getStatus follows the bad frame on the same connection. It must go unanswered.
        const auto replies = offender.finish(frame + "\n" + HalvornClient::request(9, "getStatus") + "\n");
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies[0]["id"], id);
        QVERIFY(!replies[0]["refusal"].toString().isEmpty());

        // The bystander's connection is still served after the other connection was closed.
        QCOMPARE(bystander.call(HalvornClient::request(2, "getHelperVersion"))["version"], "4");
        QVERIFY(helper->isRunning());
    }

    // Floods that once exhausted a thread's stack or the task limit: the helper keeps serving, and its
    // threads and descriptors come back to what they were.
    void floodsLeaveTheHelperAsItWas() {
        HalvornProcess::Options options;
        // A small thread stack, so deep nesting would exhaust it if each level used stack space.
        options.stackKiB = 1024;
        // A short idle limit, so the dripping connection below is closed quickly.
        options.idleTimeoutMs = 300;
        auto helper = startHelper(options, stubbornCore());
        QVERIFY(helper);
        // These baselines are taken before any flood, to be compared once the floods are over.
        const int threads = helper->threadCount();
        const int descriptors = helper->descriptorCount();

        // 32,000 levels of nesting in one request.
        const QByteArray deep = QByteArray(32'000, '[') + QByteArray(32'000, ']');
        const auto refused = HalvornClient(client_, helper->socketPath()).finish(deep + "\n");
        QCOMPARE(refused.size(), 1);
        QVERIFY(refused[0].contains("refusal"));

        // 10,000 stops at once against a core that ignores the termination signal: one waiter, one kill.
        QVERIFY(launch(*helper, client_) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->coreDirectory() + "/ready"), 30'000);
        QByteArray stops;
        // 10,000 stop requests with ids 1 to 10,000, all written at once on one connection.
        for (int i = 0; i < 10'000; ++i) stops += HalvornClient::request(i + 1, "stopSingBox") + "\n";
        const auto answers = HalvornClient(client_, helper->socketPath()).finish(stops);
        // Every request is answered, and each reply reports success.
        QCOMPARE(answers.size(), 10'000);
        QVERIFY(std::all_of(answers.begin(), answers.end(),
                            [](const QJsonObject& a) { return a["success"] == true; }));
        // A single forced kill for all 10,000 stops.
        QCOMPARE(helper->log().filter("Force killing").size(), 1);

        // A byte now and then does not hold a connection beyond the idle limit.
        HalvornClient drip(client_, helper->socketPath());
        QElapsedTimer clock;
        clock.start();
        bool closed = false;
        while (!closed && clock.elapsed() < 5'000) {
            // A space is sent about every 100 ms. It does not complete a request, so the idle
            // limit of 300 ms still applies.
            drip.sendBytes(" ");
            closed = drip.waitUntilClosed(100);
        }
        QVERIFY(closed);
        // The connection must close well within 3 s, so the dripped bytes did not keep extending
        // it.
        QVERIFY(clock.elapsed() < 3'000);

        QVERIFY(helper->isRunning());
        QCOMPARE(call(*helper, client_, HalvornClient::request(2, "getHelperVersion"))["version"], "4");
        // Threads and descriptors must return to their baselines within 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(helper->threadCount(), threads, 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(helper->descriptorCount(), descriptors, 10'000);
    }

    void silentClientIsClosedAfterTheIdleLimit() {
        HalvornProcess::Options options;
        // A 200 ms idle limit, far shorter than the 3 s grace a stop waits out below.
        options.idleTimeoutMs = 200;
        auto helper = startHelper(options, stubbornCore());
        QVERIFY(helper);
        HalvornClient silent(client_, helper->socketPath());
        // A client that connects and sends nothing is closed by the helper.
        QVERIFY(silent.waitUntilClosed());
        QVERIFY(helper->waitForLog("no request within the idle limit"));

        // Waiting for a reply is not silence: a stop that takes seconds still answers.
        HalvornClient client(client_, helper->socketPath());
        QVERIFY(client.call(HalvornClient::launchRequest(1))["processIdentifier"].toInt() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(helper->coreDirectory() + "/ready"), 30'000);
        // The stop takes about 3 s, longer than the idle limit, yet the reply still arrives.
        QCOMPARE(client.call(HalvornClient::request(2, "stopSingBox"))["success"], true);
    }

    // The socket's directory is the helper's own: anything another user could have placed there, or a
    // directory such a user controls, stops the start, and nothing at the path is changed.
    void socketThatCouldBeHijackedStopsTheStart_data() {
        // Each row prepares the socket's directory or path so that the start must fail.
        QTest::addColumn<QString>("how");
        QTest::newRow("directory owned by a user") << "userDirectory";
        QTest::newRow("directory writable by others") << "openDirectory";
        QTest::newRow("directory is a link") << "linkedDirectory";
        QTest::newRow("link at the socket path") << "link";
        QTest::newRow("a user's socket at the path") << "userSocket";
    }
    void socketThatCouldBeHijackedStopsTheStart() {
        QFETCH(QString, how);
        // Constructed directly instead of through startHelper, since the test needs the start's
        // failure rather than a running helper.
        HalvornProcess helper(HalvornProcess::Options{SigningFixture::teamId, signing_.trustAnchor()});
        QVERIFY(helper.installCore(recordingCore()));
        // The socket's parent directory, which the rows prepare before the helper starts.
        const QString run = QFileInfo(helper.socketPath()).path();
        // A file owned by the test at 0600. It shows whether the helper changed anything reached
        // through the prepared paths.
        const QByteArray target = QFile::encodeName(helper.file("target"));
        {
            QFile file(helper.file("target"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(::chmod(target.constData(), 0600), 0);
        // The socket directory is a symbolic link to another directory.
        if (how == "linkedDirectory") {
            QVERIFY(QDir().mkpath(helper.file("elsewhere")));
            QVERIFY(QFile::link(helper.file("elsewhere"), run));
        } else {
            QVERIFY(QDir().mkpath(run));
        }
        // The directory is given to nobody with group 0.
        if (how == "userDirectory") QCOMPARE(::chown(QFile::encodeName(run).constData(), nobody(), 0), 0);
        // 0777 lets any user write to the directory.
        if (how == "openDirectory") QCOMPARE(::chmod(QFile::encodeName(run).constData(), 0777), 0);
        // A symbolic link at the socket path itself, pointing at the target file.
        if (how == "link") QVERIFY(QFile::link(helper.file("target"), helper.socketPath()));
        if (how == "userSocket") {
            // bind creates a socket file. Closing it leaves the file with nothing listening, and
            // it is then given to nobody.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, QFile::encodeName(helper.socketPath()).constData(),
                     sizeof address.sun_path);
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
            QCOMPARE(::lchown(QFile::encodeName(helper.socketPath()).constData(), nobody(), 0), 0);
        }

        // The start must fail, and the log says why.
        QVERIFY(!helper.start());
        QVERIFY2(helper.logIndex("[Halvorn] Cannot listen: ") >= 0, qPrintable(helper.log().join('\n')));
        struct stat info {};
        QCOMPARE(::stat(target.constData(), &info), 0);
        // 07777 also covers the setuid, setgid and sticky bits, so any change to the target's mode
        // is seen.
        QCOMPARE(info.st_mode & 07777, 0600u);
        if (how == "userSocket") {
            QCOMPARE(::lstat(QFile::encodeName(helper.socketPath()).constData(), &info), 0);
            // The user's socket is still there and still nobody's: the helper neither removed nor
            // replaced it.
            QCOMPARE(info.st_uid, nobody());
        }
    }

    void socketIsOpenToAllInADirectoryOfItsOwn() {
        auto helper = startHelper();
        QVERIFY(helper);
        struct stat info {};
        // The directory is 0755, so only its owner can create or remove entries in it.
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(helper->socketPath()).path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, 0755u);
        QCOMPARE(::lstat(QFile::encodeName(helper->socketPath()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        // 0666 lets any local user connect. Whether a client is served is decided afterwards, by
        // its signature.
        QCOMPARE(info.st_mode & 0777, 0666u);
    }

    void randomAndTruncatedFramesLeaveTheHelperServing() {
        auto helper = startHelper();
        QVERIFY(helper);
        // The fourth valid frame is a launch whose document sets a log output, a document the
        // helper refuses.
        const QList<QByteArray> valid = {HalvornClient::request(1, "getStatus"),
                                         HalvornClient::request(2, "getHelperVersion"),
                                         HalvornClient::request(3, "stopSingBox"),
                                         HalvornClient::launchRequest(4, "{\"log\":{\"output\":\"x\"}}")};
        // A fixed seed makes every run send the same frames, so a failure can be repeated.
        QRandomGenerator random(20240611);
        QByteArray input;
        const int frames = 300;
        for (int i = 0; i < frames; ++i) {
            QByteArray frame = valid[random.bounded(valid.size())];
            // i % 4 picks the mutation, so each of the four kinds makes up 75 of the 300 frames.
            switch (i % 4) {
                case 0:  // truncated, with or without its newline
                    // bounded(size) returns 0 to size - 1, so the frame is always shortened.
                    frame.truncate(random.bounded(frame.size()));
                    if (random.bounded(2)) frame += "\n";
                    break;
                case 1:  // a few bytes overwritten
                    for (int k = 0; k < 3; ++k)
                        frame[random.bounded(frame.size())] = char(random.bounded(256));
                    frame += "\n";
                    break;
                case 2:  // random bytes
                    // A frame of 1 to 1999 random bytes, with no newline added.
                    frame = QByteArray(random.bounded(1, 2000), '\0');
                    for (auto& byte : frame) byte = char(random.bounded(256));
                    break;
                default:  // a valid request, then garbage
                    // A valid frame and its newline, followed by 1 to 49 copies of one random
                    // byte.
                    frame += "\n" + QByteArray(random.bounded(1, 50), char(random.bounded(256)));
                    break;
            }
            // Each frame is sent hex-encoded on its own line, so raw bytes such as newlines cannot
            // merge or split frames on the way to the test client.
            input += frame.toHex() + "\n";
        }
        QProcess fuzzer;
        // The signed client in "--frames" mode takes the hex lines on standard input and reports
        // one line per frame.
        fuzzer.start(client_, {"--frames", helper->socketPath()});
        fuzzer.write(input);
        fuzzer.closeWriteChannel();
        // Up to 120 s for all 300 frames.
        QVERIFY(fuzzer.waitForFinished(120'000));
        const QList<QByteArray> answers = fuzzer.readAllStandardOutput().split('\n');
        // Splitting on newlines yields one extra, empty element after the final newline.
        QCOMPARE(answers.size(), frames + 1);  // one line per frame and the final newline
        for (const QByteArray& answer : answers.mid(0, frames))
            QVERIFY2(answer == "-" || QJsonDocument::fromJson(answer).isObject(), answer.constData());

        QVERIFY(helper->isRunning());
        QCOMPARE(call(*helper, client_, HalvornClient::request(1, "getHelperVersion"))["version"], "4");
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include below is needed because the
// class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(HalvornHelperTest)
#include "test_halvorn_helper.moc"
