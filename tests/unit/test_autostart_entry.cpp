// The start-at-login entry: where it goes, what it says, and that real consumers read it as meant: the
// desktop's validator, and GLib's launcher (gio launch), which starts the program the way a desktop
// session starts autostart entries.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "core/app_error.h"
#include "platform/autostart_entry.h"
#include "test_environment.h"

namespace {

// Sets an environment variable for the life of the object (null: unset), then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value)
        : name_(name), saved_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray saved_;
    bool had_;
};

QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) return "did not finish: " + process.errorString();
    if (exitCode) *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAll());
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

class AutostartEntryTest : public QObject {
    Q_OBJECT

private slots:
    // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise ~/.config.
    void entryGoesUnderTheConfigHome_data() {
        QTest::addColumn<QString>("configHome");  // null: unset
        QTest::addColumn<QString>("expected");    // relative to the temporary root
        QTest::newRow("absolute") << "@/elsewhere"
                                  << "elsewhere/autostart/tunvexa.desktop";
        QTest::newRow("unset") << QString() << "home/.config/autostart/tunvexa.desktop";
        QTest::newRow("empty") << ""
                               << "home/.config/autostart/tunvexa.desktop";
        QTest::newRow("relative") << "relative/config"
                                  << "home/.config/autostart/tunvexa.desktop";
    }
    void entryGoesUnderTheConfigHome() {
        QFETCH(QString, configHome);
        QFETCH(QString, expected);
        TestEnvironment env;
        ScopedEnv home("HOME", env.file("home"));
        ScopedEnv config("XDG_CONFIG_HOME", configHome.replace("@", env.root()));
        const AutostartEntry entry = AutostartEntry::forCurrentUser();
        QCOMPARE(entry.entryPath(), env.file(expected));

        entry.install();
        QVERIFY(QFile::exists(env.file(expected)));
        QVERIFY(entry.isInstalled());
        entry.remove();
        QVERIFY(!QFile::exists(env.file(expected)));
        QVERIFY(!entry.isInstalled());
        entry.remove();  // already gone: nothing to do
    }

    // Written for programs in awkward places, the entry validates and starts exactly that program
    // with the start-minimised argument and nothing else. It carries TryExec, which GLib checks before it
    // runs an entry, so a miswritten path there would keep it from starting.
    void theEntryStartsTheProgramMinimised_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "bin";
        QTest::newRow("spaces") << "my programs/tunvexa app";
        QTest::newRow("shell characters") << "a $HOME `b` \"c\" 'd' (e) & f; g|h <i> *?#~";
        QTest::newRow("backslashes") << "back\\slash\\\\double";
        QTest::newRow("non-ASCII") << "程序/Tunvexa";
    }
    void theEntryStartsTheProgramMinimised() {
        QFETCH(QString, folder);
        const QString gio = QStandardPaths::findExecutable("gio");
        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        QVERIFY2(
            !gio.isEmpty() && !validator.isEmpty(),
            "gio (libglib2.0-bin) and desktop-file-validate (desktop-file-utils) are needed: scripts/setup");
        TestEnvironment env;
        const QString program = env.file("programs/" + folder + "/tunvexa");
        const QString argumentsFile = env.file("arguments");
        writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$TUNVEXA_TEST_ARGUMENTS\"\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ScopedEnv record("TUNVEXA_TEST_ARGUMENTS", argumentsFile);

        const AutostartEntry entry(env.file("config/autostart/tunvexa.desktop"), program);
        entry.install();
        QVERIFY(readText(entry.entryPath()).contains("\nTryExec="));
        int status = -1;
        const QString complaints = run(validator, {entry.entryPath()}, &status);
        QVERIFY2(status == 0 && complaints.isEmpty(), qPrintable(complaints));

        QCOMPARE(run(gio, {"launch", entry.entryPath()}, &status), QString());
        QCOMPARE(status, 0);
        QTRY_COMPARE(readText(argumentsFile), program + "\n--minimized\n");
    }

    // The Exec key's value as written, where no launcher can show it (GLib looks for a program whose
    // name still has the doubled %).
    void execArgumentQuotesAndEscapes_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "/usr/bin/tunvexa"
                               << "/usr/bin/tunvexa";
        QTest::newRow("percent, unquoted") << "/opt/100%/tunvexa"
                                           << "/opt/100%%/tunvexa";
        QTest::newRow("percent, quoted") << "/opt/100 %d/tunvexa"
                                         << "\"/opt/100 %%d/tunvexa\"";
        QTest::newRow("dollar") << "/opt/$x"
                                << "\"/opt/\\\\$x\"";
        QTest::newRow("backslash") << "/opt/a\\b"
                                   << "\"/opt/a\\\\\\\\b\"";
        QTest::newRow("newline") << "/opt/a\nb"
                                 << "\"/opt/a\\nb\"";
        QTest::newRow("empty") << ""
                               << "\"\"";
    }
    void execArgumentQuotesAndEscapes() {
        QFETCH(QString, argument);
        QFETCH(QString, written);
        QCOMPARE(AutostartEntry::execArgument(argument), written);
    }

    // The desktop's own settings switch an entry off without deleting it.
    void anEntryTheDesktopSwitchedOffIsNotInstalled_data() {
        QTest::addColumn<QByteArray>("extraLine");
        QTest::addColumn<bool>("installed");
        QTest::newRow("as written") << QByteArray() << true;
        QTest::newRow("Hidden=true") << QByteArray("Hidden=true\n") << false;
        QTest::newRow("Hidden=false") << QByteArray("Hidden=false\n") << true;
        QTest::newRow("GNOME disabled") << QByteArray("X-GNOME-Autostart-enabled = false\n") << false;
    }
    void anEntryTheDesktopSwitchedOffIsNotInstalled() {
        QFETCH(QByteArray, extraLine);
        QFETCH(bool, installed);
        TestEnvironment env;
        const AutostartEntry entry(env.file("autostart/tunvexa.desktop"), "/usr/bin/tunvexa");
        writeFile(entry.entryPath(), AutostartEntry::entryText("/usr/bin/tunvexa")
                                             .replace("X-GNOME-Autostart-enabled=true\n", QString())
                                             .toUtf8() +
                                         extraLine);
        QCOMPARE(entry.isInstalled(), installed);
        // Turning it on again writes it afresh, switched on.
        entry.install();
        QVERIFY(entry.isInstalled());
    }

    // An entry of an older install (another program path) is replaced whole; a folder that cannot be
    // made is an error, not silence.
    void installReplacesAndFailsLoudly() {
        TestEnvironment env;
        const AutostartEntry entry(env.file("autostart/tunvexa.desktop"), "/usr/bin/tunvexa");
        writeFile(entry.entryPath(), "[Desktop Entry]\nExec=/old/place/tunvexa\nHidden=true\n");
        entry.install();
        QCOMPARE(readText(entry.entryPath()), AutostartEntry::entryText("/usr/bin/tunvexa"));

        writeFile(env.file("blocked"), "a file where the folder should be");
        const AutostartEntry blocked(env.file("blocked/autostart/tunvexa.desktop"), "/usr/bin/tunvexa");
        QVERIFY_THROWS_EXCEPTION(AppError, blocked.install());
        QVERIFY(!blocked.isInstalled());
    }
};

QTEST_GUILESS_MAIN(AutostartEntryTest)
#include "test_autostart_entry.moc"
