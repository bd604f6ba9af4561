/*
 * Tests the sealing scheme of WhmcsCrypto and its private helpers: hex digests, the microtime
 * string, lenient base64 decoding, sealing and opening with expiry and damage checks, and decoding
 * of server-made pair text. ManualClock fixes the time so that key parts and expiry results
 * repeat. Sealed text is four hex characters of key part followed by unpadded standard base64 of
 * the cipher bytes, and the helpers below edit those bytes in place.
 */
#include <QtTest>

#include "account/whmcs_crypto.h"
#include "account/whmcs_crypto_p.h"
#include "core/app_error.h"
#include "core/clock.h"

namespace {

// Both this key and the wrong key used later are 31 characters long, so a failed opening comes
// from the key's content, not its length.
const QString kKey = "test-authcode-key-0123456789abc";
const QString kPairKey = "test-pair-key-abcdefghijklmnopq";

QDateTime at(qint64 msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
}

// The cipher is a keystream XORed onto "expiry + check + payload", so XORing the sealed bytes lets a test
// rewrite the expiry or damage one byte without knowing the keystream.
QString xorSealed(const QString& sealed, qsizetype position, const QByteArray& mask) {
    // mid(4) skips the key part, and decoding goes through the code under test's decoder because
    // the sealed text carries no padding.
    QByteArray bytes = whmcs_crypto::_base64DecodeLatin1(sealed.mid(4));
    for (qsizetype i = 0; i < mask.size(); ++i)
        bytes[position + i] = static_cast<char>(bytes[position + i] ^ mask[i]);
    QByteArray encoded = bytes.toBase64();
    // Sealed text never holds '=', so the padding that toBase64 adds is dropped to match real
    // output.
    encoded.replace("=", "");
    return sealed.left(4) + QString::fromLatin1(encoded);
}

// The expiry is ten ASCII characters. This helper assumes the sealed expiry is ten '0' characters,
// as sealing here gives, so XORing with '0'^digit turns each into the wanted digit. The "no
// expiry" row leaves the bytes unchanged.
QString withExpiry(const QString& sealed, const QByteArray& expiry) {
    QByteArray mask(10, '\0');
    for (int i = 0; i < 10; ++i) mask[i] = static_cast<char>('0' ^ expiry[i]);
    return xorSealed(sealed, 0, mask);
}

}  // namespace

class WhmcsCryptoTest : public QObject {
    Q_OBJECT

private slots:
    // Digests are lower-case hex over the UTF-8 bytes, as the Chinese input shows.
    void digestsAreLowerCaseHexOfUtf8() {
        QCOMPARE(whmcs_crypto::_md5(""), QString("d41d8cd98f00b204e9800998ecf8427e"));
        QCOMPARE(whmcs_crypto::_md5("密码"), QString("a8105204604a0b11e916f3879aae3b0b"));
        QCOMPARE(whmcs_crypto::_sha1("abc"), QString("a9993e364706816aba3e25717850c26c9cd0d89d"));
    }

    // The format is "0." plus the milliseconds without trailing zeros, then a space and the whole
    // seconds. For example, 10 ms gives "0.01", 5 ms gives "0.005", and 0 ms keeps one zero as
    // "0.0".
    void microtimeIsShortestFractionThenSeconds_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("expected");
        QTest::newRow("start of second") << qint64(1700000000000) << "0.0 1700000000";
        QTest::newRow("half") << qint64(1700000000500) << "0.5 1700000000";
        QTest::newRow("three digits") << qint64(1700000000123) << "0.123 1700000000";
        QTest::newRow("leading zeros") << qint64(1700000000005) << "0.005 1700000000";
        QTest::newRow("trailing zero dropped") << qint64(1700000000010) << "0.01 1700000000";
        QTest::newRow("last ms") << qint64(1700000000999) << "0.999 1700000000";
    }
    void microtimeIsShortestFractionThenSeconds() {
        QFETCH(qint64, ms);
        QFETCH(QString, expected);
        ManualClock clock(at(ms));
        QCOMPARE(whmcs_crypto::_microtime(clock), expected);
        // The seconds are truncated, not rounded, so 1700000000999 ms gives 1700000000.
        QCOMPARE(whmcs_crypto::_time(clock), ms / 1000);
    }

    // Missing padding is added: "YQ" has length 2, gets two '=' and decodes to "a". A length of 1
    // mod 4, as in "YWJjZ", cannot be padded and throws. The URL-safe alphabet, '=' inside the
    // text and characters outside Latin-1 also throw.
    void base64DecodePadsOrRefuses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("raises");
        QTest::newRow("empty") << "" << QByteArray() << false;
        QTest::newRow("two missing") << "YQ" << QByteArray("a") << false;
        QTest::newRow("one missing") << "YWI" << QByteArray("ab") << false;
        QTest::newRow("already padded") << "YQ==" << QByteArray("a") << false;
        QTest::newRow("plus and slash") << "+/8" << QByteArray("\xfb\xff") << false;
        QTest::newRow("remainder one") << "YWJjZ" << QByteArray() << true;
        QTest::newRow("foreign character") << "YW*j" << QByteArray() << true;
        QTest::newRow("url alphabet") << "-_8" << QByteArray() << true;
        QTest::newRow("padding inside") << "YQ=j" << QByteArray() << true;
        QTest::newRow("not latin-1") << "YW密j" << QByteArray() << true;
    }
    void base64DecodePadsOrRefuses() {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QFETCH(bool, raises);
        if (raises) {
            QVERIFY_THROWS_EXCEPTION(AppError, whmcs_crypto::_base64DecodeLatin1(text));
        } else {
            QCOMPARE(whmcs_crypto::_base64DecodeLatin1(text), expected);
        }
    }

    void sealedTextOpens_data() {
        QTest::addColumn<QString>("text");
        // The payloads cover escaped JSON, Latin-1 letters, an empty string and a 5,000-character
        // text.
        QTest::newRow("credentials json") << "{\"email\":\"a@b.example\",\"password\":\"p\\\"q\\\\r\"}";
        QTest::newRow("escaped chinese") << "{\"password\":\"\\u5bc6\\u7801\"}";
        QTest::newRow("latin-1") << QString::fromUtf8("pässwörd");
        QTest::newRow("empty payload") << "";
        QTest::newRow("long") << QString(5000, 'x');
    }
    void sealedTextOpens() {
        QFETCH(QString, text);
        const QString sealed = WhmcsCrypto::ucAuthcode(text, "ENCODE", kKey);
        QVERIFY(!sealed.contains('='));
        // The pattern checks four lower-case hex characters, then one or more standard base64
        // characters, with no padding.
        QVERIFY(QRegularExpression("^[0-9a-f]{4}[A-Za-z0-9+/]+$").match(sealed).hasMatch());
        QCOMPARE(WhmcsCrypto::ucAuthcode(sealed, "DECODE", kKey), text);
        // A wrong key opens to an empty string rather than throwing.
        QCOMPARE(WhmcsCrypto::ucAuthcode(sealed, "DECODE", "another-key-with-31-characters!"), QString());
    }

    // The key part comes from the clock, so moving it 1 ms changes the first four characters and
    // the whole text. Both still open under the default clock because they carry no expiry.
    void eachMillisecondGivesAFreshKeyPart() {
        ManualClock clock(at(1700000000123));
        const QString first = WhmcsCrypto::ucAuthcode("same text", "ENCODE", kKey, clock);
        clock.advanceMs(1);
        const QString second = WhmcsCrypto::ucAuthcode("same text", "ENCODE", kKey, clock);
        QVERIFY(first.left(4) != second.left(4));
        QVERIFY(first != second);
        QCOMPARE(WhmcsCrypto::ucAuthcode(first, "DECODE", kKey), QString("same text"));
        QCOMPARE(WhmcsCrypto::ucAuthcode(second, "DECODE", kKey), QString("same text"));
    }

    void sealingRefusesCharactersAboveLatin1() {
        // Characters above U+00FF are refused, both inside the BMP and as a surrogate pair.
        QVERIFY_THROWS_EXCEPTION(AppError, WhmcsCrypto::ucAuthcode("密码", "ENCODE", kKey));
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 WhmcsCrypto::ucAuthcode(QString::fromUtf8("🙂"), "ENCODE", kKey));
    }

    // The clock stands at 1700000000.900, which is second 1700000000. An expiry equal to that
    // second already fails, so opening needs the expiry to be strictly later. All zeros, and
    // non-digit text, both count as no expiry.
    void expiryDecidesOpening_data() {
        QTest::addColumn<QByteArray>("expiry");
        QTest::addColumn<bool>("opens");
        QTest::newRow("no expiry") << QByteArray("0000000000") << true;
        QTest::newRow("one second ahead") << QByteArray("1700000001") << true;
        QTest::newRow("this second") << QByteArray("1700000000") << false;
        QTest::newRow("past") << QByteArray("1699999999") << false;
        QTest::newRow("unreadable counts as none") << QByteArray("17000000zz") << true;
    }
    void expiryDecidesOpening() {
        QFETCH(QByteArray, expiry);
        QFETCH(bool, opens);
        ManualClock clock(at(1700000000900));
        const QString sealed = withExpiry(WhmcsCrypto::ucAuthcode("payload", "ENCODE", kKey), expiry);
        QCOMPARE(WhmcsCrypto::ucAuthcode(sealed, "DECODE", kKey, clock),
                 opens ? QString("payload") : QString());
    }

    void damagedTextOpensToNothingOrRaises_data() {
        QTest::addColumn<int>("position");
        // The sealed bytes hold the expiry at 0–9, the check at 10–25 and the payload from 26.
        // Flipping one bit at any of these positions makes opening return an empty string.
        QTest::newRow("check") << 12;
        QTest::newRow("last check byte") << 25;
        QTest::newRow("payload") << 30;
    }
    void damagedTextOpensToNothingOrRaises() {
        QFETCH(int, position);
        const QString sealed = WhmcsCrypto::ucAuthcode("{\"email\":\"a@b.example\"}", "ENCODE", kKey);
        QCOMPARE(WhmcsCrypto::ucAuthcode(xorSealed(sealed, position, "\x01"), "DECODE", kKey), QString());
        QString broken = sealed;
        // Index 10 falls inside the base64 part (after the four key characters), and '*' is
        // outside its alphabet. So malformed text throws, while damaged bytes only open to
        // nothing.
        broken[10] = '*';
        QVERIFY_THROWS_EXCEPTION(AppError, WhmcsCrypto::ucAuthcode(broken, "DECODE", kKey));
    }

    void openingRaisesOnShortInput_data() {
        QTest::addColumn<QString>("text");
        // The rows are too short for a key part, have nothing after it, hold one byte fewer than
        // the 26 of expiry plus check, or have a base64 length of 1 mod 4.
        QTest::newRow("under four characters") << "abc";
        QTest::newRow("nothing after key part") << "abcd";
        // The padded output of toBase64 is fine here, since the decoder accepts padding.
        QTest::newRow("25 deciphered bytes") << "abcd" + QString::fromLatin1(QByteArray(25, 'x').toBase64());
        QTest::newRow("remainder of one") << "abcdYWJjZ";
    }
    void openingRaisesOnShortInput() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(AppError, WhmcsCrypto::ucAuthcode(text, "DECODE", kKey));
    }

    // Sealed by the test account server's own implementation, with a raw UTF-8 payload.
    void opensServerSealedUtf8Payload() {
        // The expected text is the UTF-8 reading of the server's payload bytes. This works even
        // though sealing here refuses characters above Latin-1.
        const QString sealed = "aa2fQnp9ZwSD8UujORoiB1zX/SzATjD1MOwVeXXfWfdsuUOI67+aBr1EU3yBcub92tIe";
        QCOMPARE(WhmcsCrypto::ucAuthcode(sealed, "DECODE", kKey),
                 QString::fromUtf8("{\"title\": \"公告 ä\"}"));
    }

    // Encoded by the test account server; 56 characters, so the digest is used again from its start.
    void pairDecodingMatchesServerEncoding() {
        // Odd lengths are refused, so this text is read in two-character pairs.
        const QString encoded =
            "s3D4c4E2u5P4e494s5Q3i5L4o406w5L3j5T56682c4Z5t5T5r4M3i44684K4d206m5L5n3R52446q4E284K4e4Q2l3S2u2W2"
            "84A494X24394"
            "f4M3";
        QCOMPARE(WhmcsCrypto::licenseDecodePart(encoded, kPairKey),
                 QString("The quick brown fox jumps over the lazy dog, 0123456789!"));
        // Empty input decodes to an empty string rather than throwing.
        QCOMPARE(WhmcsCrypto::licenseDecodePart("", kPairKey), QString());
    }

    void pairDecodingRefusesMalformedText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("odd length") << "s3D4c";
        QTest::newRow("not base-36") << "s3!4";
        QTest::newRow("sign") << "-1";
        // A pair whose value falls below the matching digest character is refused, as are a sign
        // and a digit outside base 36.
        QTest::newRow("below digest character") << "00";
    }
    void pairDecodingRefusesMalformedText() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(AppError, WhmcsCrypto::licenseDecodePart(text, kPairKey));
    }
};

QTEST_GUILESS_MAIN(WhmcsCryptoTest)
#include "test_whmcs_crypto.moc"
