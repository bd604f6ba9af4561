// scripts/install-helper runs as root on the paths that a build's settings name: what it refuses before
// it touches a file, and the development keys it makes without writing through a link planted at their
// names. It runs here into a DESTDIR, on a build tree of its own made from the real build's files.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The unit file name, copied from the real build's generated install-helper directory and expected
// under etc/systemd/system in the destination.
const QString kUnit = QStringLiteral("com.tunvexa.client.helper.service");

// Defaults that the keys test runs with and expects the script to accept (exit code 0). Each
// refusal row replaces exactly one field.
struct Settings {
    QString anchor = "/etc/tunvexa/trust-anchor.pem";
    QString socket = "/var/run/tunvexa/com.tunvexa.client.helper.sock";
    QString core = "/usr/libexec/tunvexa/sing-box";
    QString state = "/var/lib/tunvexa";
    QString group = "tunvexa";
};

// The parent directory is made first because QFile::copy does not create directories. The copy
// also fails if the target already exists, which makeBuild avoids by wiping the trees first.
bool copy(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    return QFile::copy(from, to);
}

// A file that cannot be opened reads as an empty array.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class InstallHelperTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString build() const { return dir_.filePath("build"); }
    QString destination() const { return dir_.filePath("root"); }

    // The build tree the script reads: its settings, the unit it installs, the helper and the rule sets.
    bool makeBuild(const Settings& settings) const {
        // Both trees are removed first, so every row starts from nothing. The refusal test's check
        // that the destination does not exist depends on this.
        QDir(build()).removeRecursively();
        QDir(destination()).removeRecursively();
        // TUNVEXA_BINARY_DIR and TUNVEXA_SOURCE_DIR are compile-time paths to the real build and
        // source trees.
        const QString real = QStringLiteral(TUNVEXA_BINARY_DIR);
        const QString unit = "/packaging/generated/install-helper/" + kUnit;
        if (!copy(real + unit, build() + unit) || !copy(real + "/bin/Halvorn", build() + "/bin/Halvorn"))
            return false;
        for (const QString name :
             {"com.tunvexa.client.manage-network.policy", "com.tunvexa.client.manage-network.rules"})
            if (!copy(real + "/packaging/generated/" + name, build() + "/packaging/generated/" + name))
                return false;
        for (const QString name : {"geoip-cn.srs", "geosite-cn.srs"})
            if (!copy(real + "/assets/rule-sets/" + name, build() + "/assets/rule-sets/" + name))
                return false;
        // The script reads its settings as KEY:STRING=value lines of a CMakeCache.txt. Values are
        // written verbatim, so empty, spaced or relative values reach the script as they are. A
        // positive byte count is taken as success.
        QFile cache(build() + "/CMakeCache.txt");
        return cache.open(QIODevice::WriteOnly) &&
               cache.write(("TUNVEXA_HELPER_TRUST_ANCHOR:STRING=" + settings.anchor +
                            "\nTUNVEXA_HELPER_SOCKET_PATH:STRING=" + settings.socket +
                            "\nTUNVEXA_HELPER_TEAM_ID:STRING=TUNVEXADEV\nTUNVEXA_HELPER_CORE_PATH:STRING=" +
                            settings.core + "\nTUNVEXA_HELPER_STATE_DIRECTORY:STRING=" + settings.state +
                            "\nTUNVEXA_HELPER_NETWORK_GROUP:STRING=" + settings.group + "\n")
                               .toUtf8()) > 0;
    }

    // Runs the script into the destination; its exit code and what it said on standard error.
    std::pair<int, QString> install() const {
        // DESTDIR is added to the inherited environment, so the script places its files under the
        // destination tree instead of the root filesystem. The build tree is the only argument,
        // and a run past 60 s returns -1.
        QProcess script;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DESTDIR", destination());
        script.setProcessEnvironment(environment);
        script.start(QStringLiteral(TUNVEXA_SOURCE_DIR "/scripts/install-helper"), {build()});
        if (!script.waitForFinished(60'000)) return {-1, "did not finish"};
        return {script.exitCode(), QString::fromUtf8(script.readAllStandardError())};
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Each row names the setting to change, its refused value and the text the script's error must
    // contain.
    void settingsOutsideTheirPlacesAreRefused_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("named");
        QTest::newRow("state directory is /") << "state"
                                              << "/"
                                              << "TUNVEXA_HELPER_STATE_DIRECTORY is \"/\"";
        QTest::newRow("state directory is /var/lib itself")
            << "state"
            << "/var/lib"
            << "TUNVEXA_HELPER_STATE_DIRECTORY is \"/var/lib\"";
        QTest::newRow("state directory climbs out") << "state"
                                                    << "/var/lib/tunvexa/../../../etc"
                                                    << "TUNVEXA_HELPER_STATE_DIRECTORY is";
        QTest::newRow("state directory relative") << "state"
                                                  << "var/lib/tunvexa"
                                                  << "TUNVEXA_HELPER_STATE_DIRECTORY is";
        QTest::newRow("state directory empty") << "state"
                                               << ""
                                               << "TUNVEXA_HELPER_STATE_DIRECTORY is \"\"";
        QTest::newRow("state directory with a space") << "state"
                                                      << "/var/lib/tun vexa"
                                                      << "TUNVEXA_HELPER_STATE_DIRECTORY is";
        QTest::newRow("socket directly in /run") << "socket"
                                                 << "/run/helper.sock"
                                                 << "the directory of TUNVEXA_HELPER_SOCKET_PATH is \"/run\"";
        QTest::newRow("socket in /tmp") << "socket"
                                        << "/tmp/tunvexa/helper.sock"
                                        << "TUNVEXA_HELPER_SOCKET_PATH is \"/tmp/tunvexa/helper.sock\"";
        QTest::newRow("trust anchor in a home") << "anchor"
                                                << "/home/someone/anchor.pem"
                                                << "TUNVEXA_HELPER_TRUST_ANCHOR is";
        QTest::newRow("trust anchor with a doubled slash") << "anchor"
                                                           << "/etc//tunvexa/anchor.pem"
                                                           << "TUNVEXA_HELPER_TRUST_ANCHOR is";
        QTest::newRow("core beside the system's programs") << "core"
                                                           << "/usr/bin/sing-box"
                                                           << "TUNVEXA_HELPER_CORE_PATH is";
        QTest::newRow("group that reads as an option") << "group"
                                                       << "--help"
                                                       << "TUNVEXA_HELPER_NETWORK_GROUP is \"--help\"";
    }
    // The conditional yields a reference to one Settings field and assigns the row's value to it;
    // any name other than the four listed selects core. Exit code 2, with no destination tree and
    // no signing directory, shows the refusal happens before any file or key is made.
    void settingsOutsideTheirPlacesAreRefused() {
        QFETCH(QString, setting);
        QFETCH(QString, value);
        QFETCH(QString, named);
        Settings settings;
        (setting == "state"    ? settings.state
         : setting == "socket" ? settings.socket
         : setting == "anchor" ? settings.anchor
         : setting == "group"  ? settings.group
                               : settings.core) = value;
        QVERIFY(makeBuild(settings));
        const auto [code, said] = install();
        QCOMPARE(code, 2);
        QVERIFY2(said.contains(named), qPrintable(said));
        QVERIFY2(!QFileInfo::exists(destination()), "a file was placed before the settings were checked");
        QVERIFY(!QFileInfo::exists(build() + "/signing"));
    }

    // The build has no development keys yet: the script makes them, and a link planted at a key's name is
    // replaced, never written through.
    void keysAreMadeWithoutFollowingALink() {
        // geteuid reports the effective user, so the test runs only as root.
        if (::geteuid() != 0) QSKIP("the script installs files owned by root: needs root");
        QVERIFY(makeBuild({}));
        // victim is never created, so both links dangle; writing through either one would create
        // it.
        const QString victim = dir_.filePath("victim");
        QVERIFY(QDir().mkpath(build() + "/signing"));
        QVERIFY(QFile::link(victim, build() + "/signing/trust-anchor.key"));
        QVERIFY(QFile::link(victim, build() + "/signing/team.key"));

        const auto [code, said] = install();
        QVERIFY2(code == 0, qPrintable(said));
        QVERIFY(!QFileInfo::exists(victim));
        // lstat does not follow links, so S_ISREG shows each link was replaced by a regular file.
        // The mask keeps the permission bits, which must be exactly 0600.
        for (const QString key : {"trust-anchor.key", "team.key"}) {
            struct stat info {};
            QCOMPARE(::lstat(QFile::encodeName(build() + "/signing/" + key).constData(), &info), 0);
            QVERIFY(S_ISREG(info.st_mode));
            QCOMPARE(info.st_mode & 07777, 0600u);
        }
        // The installed trust anchor must equal the public anchor the script generated in
        // build/signing.
        QCOMPARE(read(destination() + "/etc/tunvexa/trust-anchor.pem"),
                 read(build() + "/signing/trust-anchor.pem"));
        // The unit's ExecStart names the helper under /usr/local/libexec/tunvexa, and the copy
        // installed there in the destination must be executable.
        const QByteArray unit = read(destination() + "/etc/systemd/system/" + kUnit);
        QVERIFY(unit.contains("\nExecStart=/usr/local/libexec/tunvexa/Halvorn\n"));
        QVERIFY(QFileInfo(destination() + "/usr/local/libexec/tunvexa/Halvorn").isExecutable());
    }
};

QTEST_GUILESS_MAIN(InstallHelperTest)
#include "test_install_helper.moc"
