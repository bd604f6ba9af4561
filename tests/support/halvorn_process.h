#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The real helper, started for a test with its socket, settings file and current directory in a fresh
// temporary directory and its log on standard error. Stopping it also ends every child it launched.
class HalvornProcess {
public:
    struct Options {
        QString teamId;
        QString trustAnchor;
        int idleTimeoutMs = 0;  // 0: the helper's own limit
    };

    explicit HalvornProcess(const Options& options);
    ~HalvornProcess();
    HalvornProcess(const HalvornProcess&) = delete;
    HalvornProcess& operator=(const HalvornProcess&) = delete;

    // Starts the helper and waits until it says it listens; false (with its log in the test output) when
    // it does not.
    bool start();
    bool isRunning() const { return process_.state() == QProcess::Running; }

    QString socketPath() const { return dir_.filePath("halvorn.sock"); }
    QString settingsPath() const { return dir_.filePath("settings.json"); }
    // The helper's current directory, which children launched without a working directory inherit.
    QString currentDirectory() const { return dir_.filePath("cwd"); }
    QString file(const QString& name) const { return dir_.filePath(name); }

    // Every log line so far.
    QStringList log();
    // Waits (generously) until a log line contains `needle`.
    bool waitForLog(const QString& needle, int timeoutMs = 30'000);
    // Index of the first log line containing `needle`, or -1.
    int logIndex(const QString& needle);

private:
    void stop();

    QTemporaryDir dir_;
    Options options_;
    QProcess process_;
    QByteArray pending_;
    QStringList lines_;
};
