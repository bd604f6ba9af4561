/*
 * Installs a static Qt message handler that appends each message to the live capture's list
 * through file-level pointers and passes it on to the handler it replaced. Destruction puts that
 * handler back. A second capture made while one lives takes over the pointers, and the first one's
 * destruction clears them.
 */
#include "console_capture.h"

namespace {
QStringList* activeLines = nullptr;
QtMessageHandler chained = nullptr;
}  // namespace

ConsoleCapture::ConsoleCapture() {
    activeLines = &lines_;
    previousHandler_ = qInstallMessageHandler(&ConsoleCapture::messageHandler);
    chained = previousHandler_;
}

ConsoleCapture::~ConsoleCapture() {
    qInstallMessageHandler(previousHandler_);
    activeLines = nullptr;
    chained = nullptr;
}

QStringList ConsoleCapture::startingWith(const QString& prefix) const {
    QStringList found;
    for (const QString& line : lines_)
        if (line.startsWith(prefix)) found << line;
    return found;
}

void ConsoleCapture::messageHandler(QtMsgType type, const QMessageLogContext& context,
                                    const QString& message) {
    // Only the message text is kept; the type and context go only to the chained handler.
    if (activeLines) *activeLines << message;
    if (chained) chained(type, context, message);
}
