/*
 * Unit tests for how account records are read from JSON. They check byte counts, due dates, whole
 * package objects, and announcement objects, including defaults and the wrong-type cases that must
 * raise AppError.
 */
#include <QtTest>

#include "account/announcement.h"
#include "account/vpn_package.h"
#include "core/app_error.h"

using Json = nlohmann::ordered_json;

class AccountRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void byteCounts_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("bytes");
        // Numbers and strings of plain decimal digits (with an optional sign) are read as counts,
        // and a fractional number is truncated, e.g. 1.9 becomes 1. Strings with units, exponents,
        // decimals, padding or digits beyond the qint64 range, and non-number JSON such as bools,
        // arrays or null, all give 0.
        QTest::newRow("number") << QByteArray("107374182400") << qint64(107374182400);
        QTest::newRow("same as string") << QByteArray(R"("107374182400")") << qint64(107374182400);
        QTest::newRow("fraction") << QByteArray("1.9") << qint64(1);
        QTest::newRow("signed string") << QByteArray(R"("-5")") << qint64(-5);
        QTest::newRow("unit after digits") << QByteArray(R"("100GB")") << qint64(0);
        QTest::newRow("exponent string") << QByteArray(R"("1e9")") << qint64(0);
        QTest::newRow("decimal string") << QByteArray(R"("1.5")") << qint64(0);
        QTest::newRow("padded string") << QByteArray(R"(" 5")") << qint64(0);
        QTest::newRow("empty string") << QByteArray(R"("")") << qint64(0);
        QTest::newRow("too large string") << QByteArray(R"("99999999999999999999")") << qint64(0);
        QTest::newRow("bool") << QByteArray("true") << qint64(0);
        QTest::newRow("array") << QByteArray("[1]") << qint64(0);
        QTest::newRow("null") << QByteArray("null") << qint64(0);
    }
    void byteCounts() {
        QFETCH(QByteArray, value);
        QFETCH(qint64, bytes);
        QCOMPARE(VpnPackage::byteCount(Json::parse(value.toStdString())), bytes);
    }

    void dueDates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("date");  // invalid: none
        // Text without a zone is read as local time, a date alone as local midnight; "Z" or an
        // offset fixes the instant, so 08:00+08:00 is 00:00 UTC.
        QTest::newRow("date is local midnight") << "2024-05-01" << QDateTime(QDate(2024, 5, 1), QTime(0, 0));
        QTest::newRow("local date and time")
            << "2024-05-01T12:30:00" << QDateTime(QDate(2024, 5, 1), QTime(12, 30));
        QTest::newRow("space separator")
            << "2024-05-01 12:30:00" << QDateTime(QDate(2024, 5, 1), QTime(12, 30));
        QTest::newRow("utc") << "2024-05-01T00:00:00Z" << QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("offset") << "2024-05-01T08:00:00+08:00"
                                << QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
        // Text that does not form a real date, such as an all-zero date or 30 February, gives no
        // date at all.
        QTest::newRow("no date placeholder") << "0000-00-00" << QDateTime();
        QTest::newRow("impossible day") << "2024-02-30" << QDateTime();
        QTest::newRow("words") << "next month" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
    }
    void dueDates() {
        QFETCH(QString, text);
        QFETCH(QDateTime, date);
        const auto parsed = VpnPackage::parseDueDate(text);
        QCOMPARE(parsed.has_value(), date.isValid());
        // Comparing epoch milliseconds makes the test independent of how the parsed value stores
        // its time zone.
        if (parsed) QCOMPARE(parsed->toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
    }

    void packageFromJson() {
        // "2048" as a string and 1024.0 as a float both become integers. The due date at UTC
        // midnight of 2025-01-01 gives 1735689600 seconds.
        const auto package = VpnPackage::fromJson(Json::parse(
            R"({"uuid":"u-1","package":"Pro","traffic":"2048","usage":1024.0,"nextDueDate":"2025-01-01T00:00:00Z"})"));
        QCOMPARE(package.uuid, "u-1");
        QCOMPARE(package.name, "Pro");
        QCOMPARE(package.traffic, 2048);
        QCOMPARE(package.usage, 1024);
        QCOMPARE(package.expiryTimestamp(), 1735689600);
        QVERIFY(package.nodes.isEmpty());

        // With no "package" the name falls back to the uuid, and an unreadable due date leaves
        // both date and timestamp empty.
        const auto bare = VpnPackage::fromJson(Json::parse(R"({"uuid":"u-2","nextDueDate":"soon"})"));
        QCOMPARE(bare.name, "u-2");
        QCOMPARE(bare.traffic, 0);
        QCOMPARE(bare.nextDueDate, std::nullopt);
        QCOMPARE(bare.expiryTimestamp(), std::nullopt);
        // An empty object gives an empty name, since neither a package nor a uuid is present.
        QCOMPARE(VpnPackage::fromJson(Json::object()).name, "");
    }

    void packageWrongTypesRaise_data() {
        QTest::addColumn<QByteArray>("object");
        QTest::newRow("numeric uuid") << QByteArray(R"({"uuid":1})");
        // A JSON list where the package name belongs raises, like any non-string name.
        QTest::newRow("numeric name") << QByteArray(R"({"uuid":"u","package":[]})");
        QTest::newRow("numeric due date") << QByteArray(R"({"uuid":"u","nextDueDate":1735689600})");
    }
    void packageWrongTypesRaise() {
        QFETCH(QByteArray, object);
        QVERIFY_THROWS_EXCEPTION(AppError, VpnPackage::fromJson(Json::parse(object.toStdString())));
    }

    void announcementFromJson_data() {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("fields");  // id|title|content|date|type, or "raises"
        QTest::newRow("complete")
            << QByteArray(R"({"id":7,"title":"T","content":"C","date":"2024-05-01","type":"urgent"})")
            << "7|T|C|2024-05-01|urgent";
        // A missing or null field takes its default: id 0, empty texts and type "info".
        QTest::newRow("defaults") << QByteArray("{}") << "0||||info";
        QTest::newRow("nulls are defaults") << QByteArray(R"({"id":null,"type":null})") << "0||||info";
        // A float id with no fractional part is accepted as an integer, while a string id raises.
        QTest::newRow("fractional id") << QByteArray(R"({"id":3.0,"title":"x"})") << "3|x|||info";
        QTest::newRow("numeric title") << QByteArray(R"({"title":5})") << "raises";
        QTest::newRow("string id") << QByteArray(R"({"id":"7"})") << "raises";
        QTest::newRow("object type") << QByteArray(R"({"type":{}})") << "raises";
    }
    void announcementFromJson() {
        QFETCH(QByteArray, object);
        QFETCH(QString, fields);
        const Json json = Json::parse(object.toStdString());
        if (fields == "raises") {
            QVERIFY_THROWS_EXCEPTION(AppError, Announcement::fromJson(json));
            return;
        }
        const Announcement a = Announcement::fromJson(json);
        // The fields are joined with '|' so one string column can express every expected record.
        QCOMPARE(QStringList({QString::number(a.id), a.title, a.content, a.date, a.type}).join('|'), fields);
    }
};

QTEST_GUILESS_MAIN(AccountRecordsTest)
#include "test_account_records.moc"
