#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A private D-Bus session bus with gnome-keyring-daemon serving the Secret Service on it, its login
// keyring created and unlocked with a throwaway password, all under a temporary home. `start` points this
// process's DBUS_SESSION_BUS_ADDRESS at the bus; call it before anything in the process talks to D-Bus (the
// session bus connection is made once per process). Both daemons end with the object.
class SecretServiceSession {
public:
    SecretServiceSession() = default;
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // False, with `errorString`, when either daemon is missing or does not come up.
    bool start();
    QString errorString() const { return error_; }
    QString busAddress() const { return address_; }
    // Ends the Secret Service and leaves the bus up: every later call to the service fails at once, as
    // the bus starts no service on demand.
    void stopSecretService();

private:
    bool fail(const QString& why);
    // True once the Secret Service answers and its login keyring exists, unlocked.
    bool loginKeyringUnlocked() const;

    QTemporaryDir home_;
    QString address_;
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> keyring_;
    QString error_;
};
