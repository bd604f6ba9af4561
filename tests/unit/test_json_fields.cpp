/*
 * Compares JsonFields::parse and JsonFields::toVariant against QJsonDocument's own reading of the
 * same text. For each sample both variants are serialised back through QJsonDocument and compared.
 * The type names of every nested value are then compared, so a number typed as an integer by one
 * reader and a double by the other is caught even when both print alike. Separate cases check that
 * empty, truncated and too deeply nested text gives no value, and that nesting of 1024 levels is
 * read.
 */
#include <QJsonDocument>
#include <QtTest>

#include "core/json_fields.h"

// The values the screens read of the account session come from this reader; they must be typed exactly
// as Qt's own JSON reader types the same text, which the screens were written against.
class JsonFieldsTest : public QObject {
    Q_OBJECT

private slots:
    void valuesAreTypedAsQtTypesThem_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("texts, truth values and null")
            << QByteArray(R"({"a":"邮件","b":true,"c":false,"d":null})");
        // Whole numbers written with a fraction or an exponent, and the signed 64-bit extremes,
        // must take the same type Qt gives them.
        QTest::newRow("whole numbers in any notation")
            << QByteArray(R"([0,-7,2.0,1e3,-0.0,1.5e2,9223372036854775807,-9223372036854775808])");
        // Numbers past the signed 64-bit range, including the largest unsigned 64-bit value, must
        // also match Qt's typing.
        QTest::newRow("numbers beyond whole 64-bit values")
            << QByteArray(R"([0.5,1e20,9223372036854775808,18446744073709551615,-1e300])");
        QTest::newRow("nested") << QByteArray(R"({"list":[{"x":[1,[2.5]]},{}],"empty":[]})");
    }
    void valuesAreTypedAsQtTypesThem() {
        QFETCH(QByteArray, text);
        const auto value = JsonFields::parse(std::string_view(text.constData(), size_t(text.size())));
        QVERIFY(value);
        const QVariant expected = QJsonDocument::fromJson(text).toVariant();
        const QVariant actual = JsonFields::toVariant(*value);
        // Comparing the output alone would miss a type difference between equal-looking numbers;
        // the type-name lists below cover that.
        QCOMPARE(QJsonDocument::fromVariant(actual).toJson(), QJsonDocument::fromVariant(expected).toJson());
        QCOMPARE(typeNames(actual), typeNames(expected));
    }

    void textsThatAreNotReadAsJson_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{\"a\":");
        // 1025 levels is one past the 1024 that nestingUpToTheLimitIsRead shows are still
        // accepted.
        QTest::newRow("nested deeper than the limit") << QByteArray(1025, '[') + QByteArray(1025, ']');
    }
    void textsThatAreNotReadAsJson() {
        QFETCH(QByteArray, text);
        QVERIFY(!JsonFields::parse(std::string_view(text.constData(), size_t(text.size()))));
    }

    void nestingUpToTheLimitIsRead() {
        const QByteArray text = QByteArray(1024, '[') + QByteArray(1024, ']');
        QVERIFY(JsonFields::parse(std::string_view(text.constData(), size_t(text.size()))));
    }

private:
    // The type of every value, depth first, keys in order.
    static QStringList typeNames(const QVariant& value) {
        // The value's own name comes before those of its children, which gives the depth-first
        // order.
        QStringList names{QString::fromLatin1(value.typeName())};
        if (value.typeId() == QMetaType::QVariantList)
            for (const QVariant& element : value.toList()) names += typeNames(element);
        // QVariantMap iterates in key order, which fixes the order of the names for objects.
        if (value.typeId() == QMetaType::QVariantMap)
            for (const QVariant& element : value.toMap()) names += typeNames(element);
        return names;
    }
};

QTEST_APPLESS_MAIN(JsonFieldsTest)
#include "test_json_fields.moc"
