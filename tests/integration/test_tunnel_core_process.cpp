// ctest-resource-lock: controller-port
// The process side on its own, with the stand-in tunnel core as a real process: what the engine tests
// cannot reach through a whole start.
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>
#include <atomic>

#include "controller_port_lock.h"
#include "fast_engine_options.h"
#include "platform/app_paths.h"
#include "recording_privileged_channel.h"
#include "standin_tunnel_core.h"
#include "test_environment.h"
#include "tunnel/engine/tunnel_core_process.h"
#include "tunnel/process_tools.h"
#include "tunnel/process_watch.h"

namespace {

// The leftover is this test's own child, so once ended it stays a zombie until reaped: that is gone.
bool running(qint64 pid) {
    return processStartTime(pid).has_value();
}

QCoro::Task<void> nothingToClose() {
    co_return;
}

// A user no process of this machine runs as.
constexpr uid_t kOtherUser = 65533;

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Another local user who tries to open one path over and over, from a process of its own, until told to
// stop. What it found is counted in memory both processes share, so the writer can see that it has been
// racing the reader.
class OtherUserReader {
public:
    struct Tally {
        std::atomic<bool> started{false};
        std::atomic<bool> stop{false};
        std::atomic<int> opened{0};   // the file was there and opened
        std::atomic<int> refused{0};  // the file was there and refused
    };

    explicit OtherUserReader(const QString& path) : path_(QFile::encodeName(path)) {
        void* shared =
            ::mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        tally_ = new (shared) Tally;
        pid_ = ::fork();
        if (pid_ == 0) readUntilStopped();
    }
    ~OtherUserReader() {
        stop();
        if (tally_ != nullptr) ::munmap(tally_, sizeof(Tally));
    }

    // Whether the reader runs as the other user and has begun trying.
    bool started() const { return tally_ != nullptr && tally_->started; }
    const Tally& tally() const { return *tally_; }

    void stop() {
        if (pid_ <= 0) return;
        tally_->stop = true;
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // In the forked child of a threaded process: system calls only.
    [[noreturn]] void readUntilStopped() {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
            ::_exit(1);
        tally_->started = true;
        while (!tally_->stop) {
            const int fd = ::open(path_.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                ++tally_->opened;
                ::close(fd);
            } else if (errno == EACCES) {
                ++tally_->refused;
            }
        }
        ::_exit(0);
    }

    QByteArray path_;
    Tally* tally_ = nullptr;
    pid_t pid_ = -1;
};

}  // namespace

class TunnelCoreProcessTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    // A client killed while connected leaves its core running; the next client's start-up finds that
    // very process by its record and stops it. Another "sing-box" of the same user is never touched.
    void leftoverCoreIsStoppedAtStartUpAndOnlyIt() {
        TestEnvironment env;
        const QString dir = appSupportDirectory();
        StandInTunnelCore::installInto(dir);
        QProcess other;  // the user's own sing-box, on a port of its own
        const QString otherConfig = env.file("other.json");
        {
            QFile file(otherConfig);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(StandInTunnelCore::configText().replace("127.0.0.1:9090", "127.0.0.1:9391").toUtf8());
        }
        StandInTunnelCore::writeRuleSets(env.file(""));
        other.setWorkingDirectory(env.file(""));
        other.start(StandInTunnelCore::executable(), {"run", "-c", otherConfig});
        QVERIFY(other.waitForStarted());

        qint64 leftover = 0;
        {
            RecordingPrivilegedChannel channel;
            TunnelCoreProcess process(channel, fastEngineOptions(), {.closeConnections = nothingToClose});
            Generation generation;
            process.useDocument(dir, StandInTunnelCore::configText());
            const auto executable = process.findSingBoxBinary(dir);
            QVERIFY(executable);
            QVERIFY(QCoro::waitFor(process.launchProcess(*executable, dir, generation.advance())));
            leftover = channel.launched.at(0);
        }  // the client is gone; its core runs on
        QVERIFY(running(leftover));
        QVERIFY(QFile::exists(dir + "/sing-box-config.json"));

        RecordingPrivilegedChannel channel;
        const QStringList lines = QCoro::waitFor(TunnelCoreProcess::stopLeftover(channel));
        QCOMPARE(
            lines,
            QStringList{QString("Stopped sing-box left running by an earlier run (PID %1)").arg(leftover)});
        QVERIFY(!running(leftover));
        QVERIFY(!QFile::exists(dir + "/sing-box-config.json"));
        QCOMPARE(channel.cleanUps, 1);
        QVERIFY(QCoro::waitFor(TunnelCoreProcess::stopLeftover(channel)).isEmpty());
        QCOMPARE(other.state(), QProcess::Running);
        other.terminate();
        QVERIFY(other.waitForFinished(20000));
    }

    // The directory where the document lives is its owner's alone, also when an earlier version made it
    // open to others.
    void supportDirectoryIsOwnerOnly() {
        TestEnvironment env;
        const QString dir = appSupportDirectory();
        QCOMPARE(modeOf(dir), mode_t(0700));
        QVERIFY(QFile::setPermissions(dir, QFile::permissions(dir) | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                               QFileDevice::ExeGroup));
        QCOMPARE(appSupportDirectory(), dir);
        QCOMPARE(modeOf(dir), mode_t(0700));
    }

    // The document holds the servers' credentials and the controller's secret. Another local user tries
    // to open it all the while the client writes it, connect after connect: not once may it succeed. The
    // reader is let through the directories here, so that only the file's own mode keeps it out.
    void noOtherUserOpensTheDocumentWhileItIsWritten() {
        if (::geteuid() != 0) QSKIP("the reader must run as another user (uid 65533): needs root");
        TestEnvironment env;
        const QString dir = env.file("reachable");
        QVERIFY(QDir().mkpath(dir));
        QCOMPARE(::chmod(QFile::encodeName(env.root()).constData(), 0711), 0);
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
        const QString document = dir + "/sing-box-config.json";
        const QString text = StandInTunnelCore::configText();

        OtherUserReader reader(document);
        QTRY_VERIFY2(reader.started(), "the reader could not become user 65533");
        // At least 200 connects, and on until the reader has met the document often enough to have raced
        // its writing (it finds the name empty most of the time): a busy machine may hold it back.
        constexpr int kConnects = 200;
        constexpr int kMeetings = 50;
        constexpr int kMostConnects = 100'000;
        int connects = 0;
        while (connects < kConnects || (reader.tally().refused < kMeetings && connects < kMostConnects)) {
            LocalPrivilegedChannel::writeDocument(dir, text);
            ++connects;
            QCOMPARE(modeOf(document), mode_t(0600));
            QVERIFY(QFile::remove(document));  // as a stop does
        }
        LocalPrivilegedChannel::writeDocument(dir, text);
        reader.stop();
        QVERIFY2(reader.tally().refused >= kMeetings,
                 qPrintable(QString("the reader met the document %1 times in %2 connects: too few to tell")
                                .arg(reader.tally().refused.load())
                                .arg(connects)));
        QCOMPARE(reader.tally().opened.load(), 0);

        QFile written(document);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), text);
    }
};

QTEST_GUILESS_MAIN(TunnelCoreProcessTest)
#include "test_tunnel_core_process.moc"
