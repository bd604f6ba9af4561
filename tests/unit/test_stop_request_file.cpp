/*
 * Tests the stop-request file helpers: the path they derive from TMPDIR, and how
 * writeStopRequestFile replaces whatever already sits at that path. Each test sets TMPDIR, so init
 * and cleanup save and restore it around every test.
 */
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "tunnel/engine/stop_request_file.h"

namespace {

// Returns an empty array when the file cannot be opened, so a missing file fails the later content
// comparison.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

class StopRequestFileTest : public QObject {
    Q_OBJECT

    QByteArray savedTmp;

private slots:
    void init() { savedTmp = qgetenv("TMPDIR"); }
    // A null saved value means TMPDIR was unset, so it is unset again rather than set to empty.
    void cleanup() {
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }

    void pathFollowsTmpdir_data() {
        QTest::addColumn<QByteArray>("tmpdir");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("path");
        // Unset and empty both fall back to /tmp; a set value gets the file name appended as
        // written, with no separator added.
        QTest::newRow("unset") << QByteArray() << false << "/tmp/whm-stop";
        QTest::newRow("empty") << QByteArray("") << true << "/tmp/whm-stop";
        QTest::newRow("ending in a separator")
            << QByteArray("/var/folders/xy/T/") << true << "/var/folders/xy/T/whm-stop";
        QTest::newRow("without a separator") << QByteArray("/var/tmp") << true << "/var/tmpwhm-stop";
    }
    void pathFollowsTmpdir() {
        QFETCH(QByteArray, tmpdir);
        QFETCH(bool, set);
        QFETCH(QString, path);
        if (set)
            qputenv("TMPDIR", tmpdir);
        else
            qunsetenv("TMPDIR");
        QCOMPARE(stopRequestFilePath(), path);
    }

    void writesOwnerOnlyFileReplacingWhatWasThere_data() {
        QTest::addColumn<QString>("existing");
        QTest::newRow("nothing") << "";
        QTest::newRow("old file open to all") << "file";
        QTest::newRow("link to a file") << "link";
        QTest::newRow("dangling link") << "dangling";
    }
    void writesOwnerOnlyFileReplacingWhatWasThere() {
        QFETCH(QString, existing);
        QTemporaryDir dir;
        // The trailing slash is needed because the file name is appended to TMPDIR as is.
        qputenv("TMPDIR", (dir.path() + "/").toUtf8());
        const QString path = dir.path() + "/whm-stop";
        // File outside the stop path that a link may point to; it must keep its content.
        const QString victim = dir.path() + "/victim";
        write(victim, "precious");
        if (existing == "file") {
            write(path, "old content that is longer");
            // Read and write for everyone, so the test shows the old permissions are not kept.
            QFile::setPermissions(path, QFileDevice::Permissions(0x6666));
        } else if (existing == "link") {
            QVERIFY(QFile::link(victim, path));
        } else if (existing == "dangling") {
            // Link target that does not exist; writing must not create it through the link.
            QVERIFY(QFile::link(dir.path() + "/created-through-link", path));
        }

        QVERIFY(writeStopRequestFile());
        QCOMPARE(read(path), QByteArray("stop"));
        struct stat info {};
        // lstat does not follow links, so finding a regular file here proves the link itself was
        // replaced.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(info.st_mode & 0777, 0600u);
        QCOMPARE(read(victim), QByteArray("precious"));
        QVERIFY(!QFile::exists(dir.path() + "/created-through-link"));
    }

    void unwritableDirectoryIsReportedNotThrown() {
        // Directory that does not exist; the write must return false instead of throwing.
        qputenv("TMPDIR", "/nonexistent-dir/");
        QVERIFY(!writeStopRequestFile());
    }
};

QTEST_GUILESS_MAIN(StopRequestFileTest)
#include "test_stop_request_file.moc"
