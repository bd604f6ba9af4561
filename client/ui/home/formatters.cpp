#include "home/formatters.h"

namespace Formatters {

QString formatBytes(qint64 bytes) {
    constexpr qint64 kKilo = 1024, kMega = kKilo * 1024, kGiga = kMega * 1024;
    if (bytes < kKilo) return QString::number(bytes) + QStringLiteral(" B");
    const qint64 unit = bytes < kMega ? kKilo : bytes < kGiga ? kMega : kGiga;
    const char* name = unit == kKilo ? " KB" : unit == kMega ? " MB" : " GB";
    // Hundredths of the unit, rounded half up, in integers: binary floating point would hold the
    // quotient exactly but print an exact half with round-half-even ("1.12" for 1.125).
    const qint64 hundredths = bytes / unit * 100 + (bytes % unit * 200 + unit) / (2 * unit);
    return QStringLiteral("%1.%2%3")
        .arg(hundredths / 100)
        .arg(hundredths % 100, 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(name));
}

}  // namespace Formatters
