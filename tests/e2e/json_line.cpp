/*
 * Prints each object as one compact JSON line and flushes at once.
 */
#include "json_line.h"

#include <QJsonDocument>
#include <cstdio>

void writeLine(const QJsonObject& object) {
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}
