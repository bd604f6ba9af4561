#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

// One copy of the client per user. The copy that starts first listens on a local socket named for the
// user in the user's runtime directory; a later start reaches it there, asks it to show its window and
// leaves. The system closes the socket with the process that listens, even after a crash, so a socket
// file that nobody answers on is a dead copy's, and is replaced.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim { first, handedOver };

    // TUNVEXA_INSTANCE_DIR when set (tests and the demo run copies of their own beside the user's),
    // else XDG_RUNTIME_DIR, else a directory of the user's own (mode 0700) in the temporary directory.
    // Raises AppError when that last one exists but is not the user's alone.
    static QString defaultDirectory();

    explicit SingleInstance(QString directory, QObject* parent = nullptr);

    // Becomes the one copy, or hands over to the one that runs. Raises AppError when neither can be done.
    [[nodiscard]] Claim claim();
    const QString& socketPath() const { return path_; }

signals:
    // A later start asked this copy to show its window.
    void showRequested();

private:
    bool _handOver() const;
    void _answer(QLocalSocket* connection);

    QString path_;
    QLocalServer server_;
};
