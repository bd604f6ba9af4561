#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

struct DeliverableSettings;

// The privileged method channel: the two operations that need root rights on the desktop.
// Each raises AppError when the call itself fails (the backend cannot be reached or refuses).
class PrivilegedChannel {
public:
    virtual ~PrivilegedChannel() = default;

    // "launch": starts the tunnel core with root rights on the configuration document at `configPath`
    // and answers the process id; a value below 1 means the launch failed. Which core runs where is the
    // backend's: the local backend runs `executable` in `workDir` with the arguments "run -c configPath";
    // the root helper runs only its own installed core, on the document's content.
    [[nodiscard]] virtual QCoro::Task<qint64> launch(QString executable, QString configPath,
                                                     QString workDir) = 0;

    // The one tunnel core the backend runs whatever "launch" is given, when it has one: the engine
    // then looks for no other.
    virtual std::optional<QString> installedCorePath() const { return std::nullopt; }

    // "kill_by_name": ends every running process called `name`. The answer carries no meaning.
    [[nodiscard]] virtual QCoro::Task<void> killByName(QString name) = 0;
};

// The backend that the setting `privilegedBackend` chooses: "local" (current user, for tests and the
// demo) or "helper" (the root helper's socket).
std::unique_ptr<PrivilegedChannel> makePrivilegedChannel(const DeliverableSettings& settings);
