/*
 * Starts a dbus-daemon of the test's own from a generated session configuration and reads the
 * address it prints. It exports that address as DBUS_SESSION_BUS_ADDRESS. Every failure path
 * stores its reason through fail and returns false. The destructor stops the daemon.
 */
#include "private_session_bus.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

PrivateSessionBus::~PrivateSessionBus() {
    // A polite terminate first, then kill when the daemon has not ended within three seconds.
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();
    if (!daemon_.waitForFinished(3000)) {
        daemon_.kill();
        daemon_.waitForFinished(3000);
    }
}

bool PrivateSessionBus::fail(const QString& why) {
    error_ = why;
    return false;
}

bool PrivateSessionBus::start() {
    if (!dir_.isValid()) return fail("no temporary directory");
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        return fail("dbus-daemon is not installed (scripts/setup installs it)");
    // The session configuration without its service directories: nothing is activated.
    const QString config = dir_.filePath("bus.conf");
    QFile configFile(config);
    // unix:dir puts the socket inside the temporary directory, so it goes away with the object.
    // The policy lets any client send anything, eavesdrop and own any name.
    if (!configFile.open(QIODevice::WriteOnly) ||
        configFile.write(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" +
            dir_.path().toUtf8() +
            "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n") < 0)
        return fail("the bus configuration could not be written: " + configFile.errorString());
    configFile.close();

    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --nofork keeps the daemon as this QProcess's child, so terminate and kill reach it. Only
    // standard error is forwarded, which leaves the printed address readable on standard output.
    daemon_.start("dbus-daemon", {"--config-file=" + config, "--print-address", "--nofork", "--nopidfile"});
    if (!daemon_.waitForStarted(3000)) return fail("dbus-daemon did not start: " + daemon_.errorString());
    // The address is the first line the daemon prints, once it listens.
    const QDeadlineTimer listening(5000);
    // Each wait gets only what is left of the shared five seconds, so several partial reads cannot
    // stretch the limit.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(int(listening.remainingTime()))) {
    }
    if (!daemon_.canReadLine()) return fail("dbus-daemon printed no address");
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Set for this process and for every child it starts afterwards.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    return true;
}
