#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A D-Bus session bus of the test's own (`dbus-daemon --print-address --nofork`), ended with the object.
// It starts no service on demand: a call to a name nobody owns fails at once rather than starting the
// desktop's daemons (a keyring, a notification server) inside the test. `start` points this process's
// DBUS_SESSION_BUS_ADDRESS at it; call it before anything in the process talks to the session bus, whose
// connection Qt makes once per process.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // False, with `errorString`, when the daemon is missing or prints no address.
    bool start();
    QString errorString() const { return error_; }
    QString address() const { return address_; }

private:
    bool fail(const QString& why);

    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QString error_;
};
