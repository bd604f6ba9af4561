/*
 * Turns the bytes of one long-running GET into `line` signals, then `ended` when the reply
 * finishes. Bytes after the last line break wait in `pending_` for the next chunk, and `_finish`
 * emits whatever is left as a final line. `cancel` sets `cancelled_` and detaches the reply, so
 * neither signal follows it, even when a slot cancels in the middle of a chunk.
 */
#include "tunnel/engine/controller_log_stream.h"

#include <QNetworkProxy>
#include <QNetworkReply>

ControllerLogStream::ControllerLogStream(const QNetworkRequest& request, QObject* parent) : QObject(parent) {
    // The request goes to the loopback controller, so a proxy the user configured must not carry
    // it.
    network_.setProxy(QNetworkProxy::NoProxy);
    reply_ = network_.get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &ControllerLogStream::_readAvailable);
    connect(reply_, &QNetworkReply::finished, this, &ControllerLogStream::_finish);
}

ControllerLogStream::~ControllerLogStream() {
    cancel();
}

void ControllerLogStream::cancel() {
    cancelled_ = true;
    if (!reply_) return;
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
    reply_.clear();
}

void ControllerLogStream::_readAvailable() {
    pending_ += reply_->readAll();
    qsizetype start = 0;
    // `cancelled_` is checked on every step because a slot connected to `line` may call `cancel`
    // while this loop runs.
    for (qsizetype i = 0; i < pending_.size() && !cancelled_; ++i) {
        const char c = pending_.at(i);
        if (c != '\n' && c != '\r') continue;
        emit line(pending_.mid(start, i - start));
        // A carriage return followed by a line feed ends one line, not two.
        if (c == '\r' && i + 1 < pending_.size() && pending_.at(i + 1) == '\n') ++i;
        start = i + 1;
    }
    // After a cancel, `pending_` is left alone. Otherwise the emitted lines are dropped and any
    // partial line stays; for example, "a\r\nb" emits "a" and keeps "b".
    if (!cancelled_) pending_.remove(0, start);
}

void ControllerLogStream::_finish() {
    _readAvailable();
    if (cancelled_) return;
    if (!pending_.isEmpty()) emit line(std::exchange(pending_, {}));
    if (!cancelled_) emit ended();
}
