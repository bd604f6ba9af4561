#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkReply;

// The controller's live log: one long GET, split into lines at line feeds and carriage returns as the
// bytes arrive. It has its own network manager so that it never holds a connection the polls need.
class ControllerLogStream : public QObject {
    Q_OBJECT
public:
    explicit ControllerLogStream(const QNetworkRequest& request, QObject* parent = nullptr);
    ~ControllerLogStream() override;

    // Stops the stream at once; no signal follows.
    void cancel();

signals:
    void line(const QByteArray& text);
    // The stream has ended or broken (not after `cancel`).
    void ended();

private:
    void _readAvailable();
    void _finish();

    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
    QByteArray pending_;
    bool cancelled_ = false;
};
