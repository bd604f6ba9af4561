/*
 * Turns each Qt log message into one UTF-8 line on standard error: the client's own categories
 * pass their text unchanged, while others go through Qt's message pattern.
 */
#include "core/console.h"

#include <cstdio>
#include <cstring>

namespace {
bool isClientCategory(const char* category) {
    static constexpr char prefix[] = "tunvexa.";
    // sizeof counts the terminating zero, so the comparison covers only the prefix characters; a
    // null category is treated as foreign.
    return category != nullptr && std::strncmp(category, prefix, sizeof prefix - 1) == 0;
}
}  // namespace

QString consoleLineOf(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (isClientCategory(context.category)) return message;
    return qFormatLogMessage(type, context, message);
}

void writeConsoleLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // One write per line, so that lines of several threads never interleave.
    const QByteArray line = consoleLineOf(type, context, message).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}
