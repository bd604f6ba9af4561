#include "console_capture.h"

namespace {
QStringList* activeLines = nullptr;
QtMessageHandler chained = nullptr;
}  // namespace

ConsoleCapture::ConsoleCapture() {
    previousSink_ = setConsoleSink([this](const QString& line) { lines_ << line; });
    activeLines = &lines_;
    previousHandler_ = qInstallMessageHandler(&ConsoleCapture::messageHandler);
    chained = previousHandler_;
}

ConsoleCapture::~ConsoleCapture() {
    qInstallMessageHandler(previousHandler_);
    setConsoleSink(std::move(previousSink_));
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
    if (activeLines) *activeLines << message;
    if (chained) chained(type, context, message);
}
