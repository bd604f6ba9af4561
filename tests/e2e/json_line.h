#pragma once

#include <QJsonObject>

// Writes one JSON object as one line on standard output and flushes it, so the run reading the pipe sees
// it at once.
void writeLine(const QJsonObject& object);
