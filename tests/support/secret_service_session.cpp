/*
 * Sets up a throwaway session for tests of the Secret Service. It makes a temporary home with XDG
 * directories, starts a private dbus-daemon that activates nothing, and starts
 * gnome-keyring-daemon with only its secrets component, given a login keyring password on standard
 * input. start waits until the keyring owns its bus name and reports the login collection
 * unlocked, and only then points this process's DBUS_SESSION_BUS_ADDRESS at the bus. The
 * destructor stops the keyring, then the bus.
 */
#include "secret_service_session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

namespace {

// Does nothing for a process never made or already stopped; otherwise terminate, then kill after
// three seconds.
void stop(std::unique_ptr<QProcess>& process) {
    if (!process || process->state() == QProcess::NotRunning) return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

}  // namespace

void SecretServiceSession::stopSecretService() {
    // Only the keyring stops. The bus stays up and activates nothing, so later calls to the
    // secrets name fail instead of starting a new daemon.
    stop(keyring_);
}

SecretServiceSession::~SecretServiceSession() {
    // The keyring goes before the bus it is connected to.
    stop(keyring_);
    stop(bus_);
}

bool SecretServiceSession::fail(const QString& why) {
    error_ = why;
    return false;
}

bool SecretServiceSession::start() {
    if (!home_.isValid()) return fail("no temporary directory");
    // All three tools are checked before anything starts, so a missing one leaves no process
    // behind.
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "dbus-send"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return fail(QString("%1 is not installed (scripts/setup installs it)").arg(tool));

    const QString root = home_.path();
    for (const char* dir : {"runtime", "data", "config", "cache"}) QDir(root).mkpath(dir);
    // The runtime directory is restricted to its owner, as a runtime directory is expected to be.
    QFile::setPermissions(root + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The socket path is fixed in advance, so it is known before the daemon starts and can be
    // waited for as a file.
    address_ = "unix:path=" + root + "/runtime/bus";

    // The home and XDG directories point into the temporary root, so the daemons keep their files
    // there. This environment goes only to the children; this process keeps its own until the end
    // of start.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root);
    env.insert("XDG_RUNTIME_DIR", root + "/runtime");
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("XDG_CACHE_HOME", root + "/cache");
    env.insert("DBUS_SESSION_BUS_ADDRESS", address_);

    bus_ = std::make_unique<QProcess>();
    bus_->setProcessEnvironment(env);
    bus_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A bus of its own that activates nothing: a call to a service that is not running fails rather than
    // starting the desktop's keyring daemon, locked, beside the one this session unlocked.
    const QString config = root + "/bus.conf";
    QFile configFile(config);
    // The listen entry here is replaced by the --address option given on the command line, which
    // fixes the socket at the runtime path.
    if (!configFile.open(QIODevice::WriteOnly) ||
        configFile.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n") < 0)
        return fail("the bus configuration could not be written: " + configFile.errorString());
    configFile.close();
    bus_->start("dbus-daemon",
                {"--config-file=" + config, "--nofork", "--nopidfile", "--address=" + address_});
    if (!bus_->waitForStarted(3000)) return fail("dbus-daemon did not start: " + bus_->errorString());
    QDeadlineTimer busUp(5000);
    while (!QFileInfo::exists(root + "/runtime/bus") && !busUp.hasExpired()) QThread::msleep(20);
    if (!QFileInfo::exists(root + "/runtime/bus")) return fail("dbus-daemon opened no socket");

    keyring_ = std::make_unique<QProcess>();
    keyring_->setProcessEnvironment(env);
    keyring_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Standard output is discarded, while errors still reach this process's standard error.
    keyring_->setStandardOutputFile(QProcess::nullDevice());
    keyring_->start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!keyring_->waitForStarted(3000))
        return fail("gnome-keyring-daemon did not start: " + keyring_->errorString());
    // The password of the login keyring, read from standard input up to its end. An empty one creates no
    // login keyring, and without one every write would ask a prompter this session cannot show.
    keyring_->write("tunvexa-test-keyring");
    keyring_->waitForBytesWritten(3000);
    // Closing the channel marks the end of input the daemon reads the password up to.
    keyring_->closeWriteChannel();

    QDeadlineTimer serviceUp(10000);
    // Polls every 50 ms for up to ten seconds. It gives up at once if the keyring process has
    // exited, since nothing could unlock the keyring then.
    while (!loginKeyringUnlocked()) {
        if (serviceUp.hasExpired() || keyring_->state() == QProcess::NotRunning)
            return fail(
                "the Secret Service with an unlocked login keyring did not appear on the private bus");
        QThread::msleep(50);
    }
    // Exported only after success, so a failed start leaves this process's session bus setting as
    // it was.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    return true;
}

bool SecretServiceSession::loginKeyringUnlocked() const {
    // Asked only once the daemon owns its name: a call to the name before that would have the bus start
    // a second, locked keyring daemon of its own.
    QProcess owner;
    owner.start("dbus-send", {"--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus", "/",
                              "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    // The printed reply is matched as text rather than parsed. "boolean true" means some process
    // owns the secrets name; each dbus-send gets three seconds.
    if (!owner.waitForFinished(3000) || !owner.readAllStandardOutput().contains("boolean true")) return false;
    QProcess query;
    query.start("dbus-send",
                {"--bus=" + address_, "--print-reply", "--dest=org.freedesktop.secrets",
                 "/org/freedesktop/secrets/collection/login", "org.freedesktop.DBus.Properties.Get",
                 "string:org.freedesktop.Secret.Collection", "string:Locked"});
    // The login collection's Locked property must read false. A non-zero exit, as when no login
    // collection exists yet, counts as not unlocked.
    return query.waitForFinished(3000) && query.exitCode() == 0 &&
           query.readAllStandardOutput().contains("boolean false");
}
