/*
 * Turns milliseconds into zero-padded hours, minutes and whole seconds.
 */
#include "ui/duration_text.h"

QString formatDuration(qint64 milliseconds) {
    // Negative input reads 00:00:00; 3661999 gives 01:01:01.
    const qint64 seconds = milliseconds > 0 ? milliseconds / 1000 : 0;
    const auto two = [](qint64 v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    return two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') +
           two(seconds % 60);
}
