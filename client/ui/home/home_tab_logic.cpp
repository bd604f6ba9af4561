/*
 * Computes the home tab's texts and indices as pure functions of their arguments, with no state
 * shared between calls.
 */
#include "home/home_tab_logic.h"

#include <cmath>

QString formatDuration(qint64 milliseconds) {
    const qint64 seconds = milliseconds > 0 ? milliseconds / 1000 : 0;
    const auto two = [](qint64 v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    return two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') +
           two(seconds % 60);
}

QString HomeTabLogic::formatSpeed(qint64 bytes) {
    // A negative figure can only come from a counter that restarted; it means nothing moved.
    if (bytes <= 0) return QStringLiteral("0.00 mb/s");
    constexpr double kMebibyte = 1024.0 * 1024.0;
    const double megabytes = static_cast<double>(bytes) / kMebibyte;
    // From one mebibyte up the figure stays in mb with two decimals: 1572864 bytes gives 1.50
    // mb/s.
    if (megabytes >= 1.0) return QString::number(megabytes, 'f', 2) + QStringLiteral(" mb/s");
    // std::round sends an exact half up, as the speed line wants (512 bytes read 1 kb/s).
    const auto kilobytes = static_cast<qint64>(std::round(static_cast<double>(bytes) / 1024.0));
    return QString::number(kilobytes) + QStringLiteral(" kb/s");
}

QStringList HomeTabLogic::digitAssetKeys(qint64 number, qint64 count) {
    // The width comes from the digits of the count with its sign dropped; 12 packages give width
    // 2, so 3 becomes "03".
    const qsizetype width = QString::number(count < 0 ? -count : count).size();
    const QString text = QString::number(number).rightJustified(width, QLatin1Char('0'));
    QStringList keys;
    keys.reserve(text.size());
    for (const QChar c : text) {
        // Only digits get a picture, so the minus sign of a negative number is skipped.
        if (c.isDigit()) keys << QStringLiteral("assets/icons/digit_") + c + QStringLiteral(".png");
    }
    return keys;
}

int HomeTabLogic::selectedPackageIndex(const QStringList& packageUuids, const QString& selectedUuid) {
    // A null selection and an unlisted uuid both fall back to 1, the first package.
    if (selectedUuid.isNull()) return 1;
    const qsizetype index = packageUuids.indexOf(selectedUuid);
    return index < 0 ? 1 : static_cast<int>(index) + 1;
}
