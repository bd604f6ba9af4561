#pragma once

#include <QObject>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>

#include "tunnel/engine/core_release_check.h"
#include "tunnel/privileged/privileged_channel.h"

class ProcessWatch;

// The privileged channel as the current user, for development, tests and the demo. "launch" writes the
// document as "sing-box-config.json" in the launch's directory, readable by its owner only, and starts the
// given tunnel core on it in a session of its own with standard input on the null device and its output
// appended to the launch's output file, so it neither shares the client's terminal nor hangs on a full
// pipe, and it keeps running when the client quits, as a program launched by the root helper does. While
// the client runs it reaps the program as soon as it ends, so that no dead entry lingers.
//
// The document is deleted as soon as the core it was written for has ended or been stopped. It records
// the core it launched (process id and start time) in "sing-box.pid" in the
// application-support directory until it has seen the core end, so that a client started after a crash
// finds that very process and no other.
class LocalPrivilegedChannel : public QObject, public PrivilegedChannel {
    Q_OBJECT
public:
    // `stopGrace`: how long a stopped core has to end after the termination signal before the kill
    // signal; `ipProgram`: the iproute2 program that lists and removes routing rules.
    explicit LocalPrivilegedChannel(std::chrono::milliseconds stopGrace = std::chrono::seconds(3),
                                    QString ipProgram = QStringLiteral("ip"), QObject* parent = nullptr);
    ~LocalPrivilegedChannel() override;

    // The first tunnel-core executable found: in ../Resources from the running executable's folder,
    // beside the running executable, in `workingDirectory`.
    std::optional<QString> findCore(const QString& workingDirectory) const override;
    // Fits the tun stack to the one the core's build has and adds the environment its release needs,
    // from the core's own "version" (asked once per binary).
    [[nodiscard]] QCoro::Task<FittedDocument> fitToCore(QString executable, QString document) override;
    [[nodiscard]] QCoro::Task<qint64> launch(CoreLaunch launch) override;
    // Writes `document` where a launch in `workDir` keeps it, owner-only from the moment the file
    // exists, and answers that path. Raises AppError when the file cannot be written.
    static QString writeDocument(const QString& workDir, const QString& document);
    // Where a launch in `workDir` keeps its document.
    static QString documentPath(const QString& workDir);
    // Starts `path` with `args` in `workDir` (empty: the client's own), with `environment` added to the
    // client's own and its output appended to `outputPath` (empty: the null device).
    [[nodiscard]] QCoro::Task<qint64> launchProgram(QString path, QStringList args, QString workDir,
                                                    QStringList environment = {}, QString outputPath = {});
    [[nodiscard]] QCoro::Task<void> stopCore(qint64 pid) override;
    // Also removes the document a killed run left in the application-support directory.
    [[nodiscard]] QCoro::Task<qint64> stopLeftoverCore() override;
    // As root: removes the rules in the core's priority range from both address families. As another
    // user the core could not have added any, and nothing is run.
    [[nodiscard]] QCoro::Task<QString> cleanUpAfterCore() override;
    // Runs nft itself, so the client must run as root for the block (the tests and a root session do).
    [[nodiscard]] QCoro::Task<void> applyTrafficBlock(QStringList servers, bool localNetwork) override;
    [[nodiscard]] QCoro::Task<void> removeTrafficBlock() override;

private:
    using Watch = std::shared_ptr<ProcessWatch>;
    void _watchChild(qint64 pid);
    void _forgetDocument(qint64 pid);
    [[nodiscard]] QCoro::Task<void> _endProcess(const Watch& watch);
    // Ends the recorded core when it is still that process; answers its id, or 0 when it had ended.
    [[nodiscard]] QCoro::Task<qint64> _stopRecordedCore(qint64 pid, QString started);
    [[nodiscard]] QCoro::Task<int> _removeRules(QString family);
    [[nodiscard]] static QCoro::Task<void> _runNft(std::string rules, QString what);

    std::chrono::milliseconds stopGrace_;
    QString ipProgram_;
    CoreReleaseCheck releases_;
    std::map<qint64, Watch> children_;
    // The document each running core was launched on.
    std::map<qint64, QString> documents_;
};
