#pragma once

#include <QString>
#include <QtGlobal>

// The client's message handler: every Qt log message becomes one line on standard error. The client's
// own categories (tunvexa.*) write their text as it is, since it already leads with its component
// prefix; messages of Qt and of libraries keep Qt's format (QT_MESSAGE_PATTERN), which names their
// category.
void writeConsoleLine(QtMsgType type, const QMessageLogContext& context, const QString& message);
QString consoleLineOf(QtMsgType type, const QMessageLogContext& context, const QString& message);
