#pragma once

#include <QObject>
#include <memory>

// Tells when the machine has resumed from sleep and when its default network has changed (a route to
// everywhere came or went in the main table: another Wi-Fi, a cable plugged in, a VPN of another program).
// Sources by platform:
//   Linux  logind's PrepareForSleep(false) on the system bus; default-route changes from a netlink route
//          socket, bursts folded into one notice.
//   other  none yet: nothing is reported (docs/macos.md names the sources of a macOS build).
// Where a source is missing (no system bus in a container, no netlink) that notice never comes; the
// tunnel then works as before, only without the extra checks.
class SystemEvents : public QObject {
    Q_OBJECT
public:
    explicit SystemEvents(QObject* parent = nullptr);
    ~SystemEvents() override;

    // Begins listening (once; later calls do nothing). False when no source could be opened at all.
    bool start();

signals:
    void resumed();
    void defaultNetworkChanged();

private:
    class Sources;
    std::unique_ptr<Sources> sources_;
};
