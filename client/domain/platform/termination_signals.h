#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// Turns SIGINT and SIGTERM (Ctrl-C in a terminal, a session ending) into a Qt signal on the event loop,
// so the process can leave the way the tray's exit item leaves: tunnel shut down, icon removed. One
// watcher per process; the default action of both signals is back once it goes.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};
