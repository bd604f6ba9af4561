/*
 * Checks Formatters::formatBytes: counts below 1024 print as whole bytes, and larger ones as two
 * decimals of KB, MB or GB in powers of 1024.
 */
#include <QtTest>

#include "home/formatters.h"

class FormattersTest : public QObject {
    Q_OBJECT

private slots:
    void formatBytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below a kilobyte") << qint64(1023) << "1023 B";
        QTest::newRow("one kilobyte") << qint64(1024) << "1.00 KB";
        // 1152 is 1.125 KB, an exact half, and rounds up; 1664 is 1.625 KB and also rounds up
        // rather than to the even digit.
        QTest::newRow("exact half rounds up") << qint64(1152) << "1.13 KB";
        QTest::newRow("just below half") << qint64(1151) << "1.12 KB";
        QTest::newRow("half above an even digit") << qint64(1664) << "1.63 KB";
        // 1048575 is 1023.999 KB. The unit is chosen before rounding, so it prints 1024.00 KB, not
        // 1.00 MB.
        QTest::newRow("rounds to unit end") << qint64(1048575) << "1024.00 KB";
        QTest::newRow("one megabyte") << qint64(1048576) << "1.00 MB";
        QTest::newRow("megabyte half") << qint64(1179648) << "1.13 MB";
        QTest::newRow("below a gigabyte") << qint64(1073741823) << "1024.00 MB";
        QTest::newRow("one gigabyte") << qint64(1073741824) << "1.00 GB";
        QTest::newRow("gigabyte half") << qint64(1073741824) * 1125 / 1000 << "1.13 GB";
        // GB is the largest unit: 2^40 bytes prints 1024.00 GB, and the maximum qint64 prints
        // 8589934592.00 GB.
        QTest::newRow("terabytes stay in GB") << (qint64(1) << 40) << "1024.00 GB";
        QTest::newRow("largest count") << std::numeric_limits<qint64>::max() << "8589934592.00 GB";
        QTest::newRow("negative") << qint64(-5) << "-5 B";
    }
    void formatBytes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Formatters::formatBytes(bytes), text);
    }
};

QTEST_GUILESS_MAIN(FormattersTest)
#include "test_formatters.moc"
