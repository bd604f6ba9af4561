#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

struct DeliverableSettings;

// The privileged method channel: the two operations that need root rights on the desktop.
// Each raises AppError when the call itself fails (the backend cannot be reached or refuses).
class PrivilegedChannel {
public:
    virtual ~PrivilegedChannel() = default;

    // "launch": starts `path` with `args` in `workDir` (empty: the backend's own) with root rights and
    // answers the process id; a value below 1 means the launch failed.
    virtual QCoro::Task<qint64> launch(QString path, QStringList args, QString workDir) = 0;

    // "kill_by_name": ends every running process called `name`. The answer carries no meaning.
    virtual QCoro::Task<void> killByName(QString name) = 0;
};

// The backend that the setting `privilegedBackend` chooses: "local" (current user, for tests and the
// demo) or "helper" (the root helper's socket).
std::unique_ptr<PrivilegedChannel> makePrivilegedChannel(const DeliverableSettings& settings);
