#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "core/app_error.h"
#include "settings/preference_store.h"
#include "test_environment.h"

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
}

bool run(const QString& program, const QStringList& arguments) {
    return QProcess::execute(program, arguments) == 0;
}

// A way for the preference file to refuse writes while the test runs as root, which file modes do not
// stop: the file made immutable, or its folder replaced by a plain file.
class WriteFault {
public:
    WriteFault(const QString& kind, const QString& path) : kind_(kind), path_(path) {}
    ~WriteFault() { lift(); }

    // False when this machine cannot make the fault.
    bool impose() {
        imposed_ = kind_ == "read-only file" ? run("chattr", {"+i", path_}) : blockFolder();
        return imposed_;
    }
    void lift() {
        if (!imposed_) return;
        imposed_ = false;
        if (kind_ == "read-only file") {
            run("chattr", {"-i", path_});
        } else {
            const QString folder = QFileInfo(path_).absolutePath();
            QFile::remove(folder);
            QDir().rename(folder + ".away", folder);
        }
    }

private:
    bool blockFolder() {
        const QString folder = QFileInfo(path_).absolutePath();
        if (!QDir().rename(folder, folder + ".away")) return false;
        writeFile(folder, "in the way");
        return true;
    }

    QString kind_;
    QString path_;
    bool imposed_ = false;
};

}  // namespace

class PreferenceStoreTest : public QObject {
    Q_OBJECT

private slots:
    // A write the file does not take raises and is taken back; it poisons neither the store's view nor
    // the writes that follow once the file takes writes again.
    void eachWriteIsJudgedOnItsOwn_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("read-only file") << "read-only file";
        QTest::newRow("folder replaced by a file") << "folder replaced by a file";
    }
    void eachWriteIsJudgedOnItsOwn() {
        QFETCH(QString, fault);
        TestEnvironment env;
        const QString path = env.file("config/prefs.ini");
        PreferenceStore store(path);
        store.setString("app_locale", "zh");

        WriteFault blocked(fault, path);
        if (!blocked.impose()) QSKIP("this machine cannot make the file refuse writes");
        QVERIFY_THROWS_EXCEPTION(AppError, store.setString("app_locale", "en"));
        QVERIFY_THROWS_EXCEPTION(AppError, store.setInt("api_base_url_ts", 1));
        if (fault == "read-only file") QCOMPARE(store.getString("app_locale"), QString("zh"));
        QCOMPARE(store.getInt("api_base_url_ts"), std::nullopt);

        blocked.lift();
        store.setString("app_routing_mode", "global");  // does not raise
        store.remove("app_routing_mode");
        store.setString("app_routing_mode", "smart");
        const PreferenceStore reopened(path);
        for (const PreferenceStore* view : std::initializer_list<const PreferenceStore*>{&store, &reopened}) {
            QCOMPARE(view->getString("app_locale"), QString("zh"));
            QCOMPARE(view->getInt("api_base_url_ts"), std::nullopt);
            QCOMPARE(view->getString("app_routing_mode"), QString("smart"));
        }
        QVERIFY(!contents(path).contains("app_locale=en"));
    }

    // A damaged file is reported once, keeps the keys that read and is written anew without the lines
    // that did not; writes to it are not taken for failures.
    void aDamagedFileIsReportedOnceAndRewrittenClean_data() {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("line without =")
            << QByteArray("[General]\napp_locale=en\nstray line\nauth_credentials=x\n")
            << QStringList{"app_locale", "auth_credentials"};
        QTest::newRow("broken section")
            << QByteArray("[General]\napp_locale=en\n[General\n") << QStringList{"app_locale"};
        QTest::newRow("nothing readable") << QByteArray("\x01\x02 not settings at all\n") << QStringList{};
    }
    void aDamagedFileIsReportedOnceAndRewrittenClean() {
        QFETCH(QByteArray, damaged);
        QFETCH(QStringList, kept);
        TestEnvironment env;
        const QString path = env.file("config/prefs.ini");
        writeFile(path, damaged);

        PreferenceStore store(path);
        QStringList reports;
        store.onDamaged([&](const QString& file) { reports << file; });
        QCOMPARE(reports, QStringList{path});
        for (const QString& key : kept) QVERIFY(store.getString(key).has_value());
        store.setString("app_routing_mode", "global");
        QCOMPARE(reports.size(), 1);

        PreferenceStore reopened(path);
        bool reportedAgain = false;
        reopened.onDamaged([&](const QString&) { reportedAgain = true; });
        QVERIFY(!reportedAgain);
        for (const QString& key : kept) QVERIFY(reopened.getString(key).has_value());
        QCOMPARE(reopened.getString("app_routing_mode"), QString("global"));
        QVERIFY(!contents(path).contains("stray") && !contents(path).contains("not settings"));
    }

    // Damage done by another program while the client runs shows at the next write, which still counts.
    void damageDuringTheRunIsReportedAtTheNextWrite() {
        TestEnvironment env;
        const QString path = env.file("config/prefs.ini");
        PreferenceStore store(path);
        int reports = 0;
        store.onDamaged([&](const QString&) { ++reports; });
        store.setString("app_locale", "en");
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("a line without an equals sign\n");
        file.close();

        store.setString("app_routing_mode", "global");
        store.setString("app_locale", "zh");
        QCOMPARE(reports, 1);
        QCOMPARE(PreferenceStore(path).getString("app_routing_mode"), QString("global"));
        QVERIFY(!contents(path).contains("equals"));
    }

    // The file holds the sealed credentials: not one version of it may be readable by others, not even
    // for the instant between its creation and a change of its mode. A file that is born owner-only
    // needs no change of mode afterwards, which inotify would report.
    void theFileIsOwnerOnlyFromItsCreation() {
        TestEnvironment env;
        const QString folder = env.file("config");
        QDir().mkpath(folder);
        const QString path = folder + "/prefs.ini";
        const mode_t savedMask = ::umask(022);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_ATTRIB) >= 0);

        PreferenceStore(path).setString("auth_credentials", "sealed");
        ::umask(savedMask);
        QStringList modeChanges;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len && QFile::decodeName(event->name) == "prefs.ini") modeChanges << event->name;
                p += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(modeChanges, QStringList());

        // A file left readable by an older version is closed when the store opens it.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther);
        PreferenceStore reopened(path);
        QVERIFY(!(QFile::permissions(path) & QFileDevice::ReadOther));
    }
};

QTEST_GUILESS_MAIN(PreferenceStoreTest)
#include "test_preference_store.moc"
