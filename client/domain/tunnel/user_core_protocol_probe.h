#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include "core/deliverable_settings.h"
#include "nodes/protocol_probe.h"

// Limits of a test through the user-level core. The defaults are the product's; tests shorten them.
struct UserCoreProbeOptions {
    // The page each delay test asks for through a server. Only an https:// address is used as given: the
    // core replaces any other with a built-in host of its own.
    QUrl delayTestUrl{DeliverableSettings::current().delayTestUrl};
    // The core's own limit for one delay test.
    std::chrono::milliseconds delayTestLimit{5000};
    // Delay tests the core runs at once; chosen with bench_protocol_probe (see the README's benchmarks).
    int maxInFlight = 32;
    // How long the core may take to end after the termination signal before it is killed.
    std::chrono::milliseconds stopGrace{2000};
};

// Tests servers through their own protocols while no tunnel is up. The tunnel core the client uses is
// started as the current user (no TUN, no root, so either privileged backend will do) with a document
// that holds only the servers' outbounds and a controller on a free loopback port behind a random secret.
// The document goes to the core on its standard input and is never written to a file. Each server then
// gets the core's delay test, a bounded number at a time, and the core is stopped. A core that cannot
// be started or that refuses the document leaves the servers to the TCP probe, and the log says why; with
// no core at all only the console says so (connecting tells the user).
class UserCoreProtocolProbe : public QObject, public ProtocolProbe {
    Q_OBJECT
public:
    // The tunnel-core executable to run, none when there is none; asked at every test.
    using CoreLocator = std::function<std::optional<QString>()>;

    explicit UserCoreProtocolProbe(CoreLocator locateCore, UserCoreProbeOptions options = {},
                                   QObject* parent = nullptr);
    // Cores still running are killed; their tests never complete.
    ~UserCoreProtocolProbe() override;

    [[nodiscard]] QCoro::Task<void> test(QList<ServerNode> nodes, ProtocolResultHandler onResult) override;

    // Receives the lines for the user's log tab: why a test fell back to the TCP figures alone.
    std::function<void(const QString&)> onLogLine;

private:
    class CoreRun;

    void _reportFallback(const QString& reason);

    CoreLocator locateCore_;
    UserCoreProbeOptions options_;
};
