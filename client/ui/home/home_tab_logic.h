#pragma once

#include <QString>
#include <QStringList>

// Connected time as hours:minutes:seconds, hours not wrapped and at least two digits ("100:00:00").
QString formatDuration(qint64 milliseconds);

// The home tab's small computations: the live speed text, the digit pictures of a package ordinal and
// the ordinal of the selected package, as plain functions.
struct HomeTabLogic {
    // Bytes moved since the previous traffic poll as "1.00 mb/s" or "512 kb/s".
    static QString formatSpeed(qint64 bytes);

    // Asset keys of the digit pictures that draw `number` padded with zeros to the digit count of
    // `count` (with 12 packages, package 3 is "0" then "3").
    static QStringList digitAssetKeys(qint64 number, qint64 count);

    // 1-based position of `selectedUuid` in `packageUuids`; 1 when nothing is selected or the selected
    // package is no longer listed.
    static int selectedPackageIndex(const QStringList& packageUuids, const QString& selectedUuid);
};
