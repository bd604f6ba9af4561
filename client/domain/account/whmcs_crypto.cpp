/*
 * Implements two text ciphers. ucAuthcode seals or opens a text with a keystream keyed by an
 * MD5-derived schedule and a four-character salt taken from the clock. licenseDecodePart turns
 * base-36 digit pairs back into characters, offset by a SHA-1 hex digest of the key. Sealing puts
 * a ten-zero expiry and a sixteen-character check before the payload, ciphers all of it and
 * prefixes the salt. Opening reverses this and answers an empty string for an expired header or a
 * failed check.
 */
#include "account/whmcs_crypto.h"

#include <QCryptographicHash>
#include <array>

#include "account/strict_base64.h"
#include "account/whmcs_crypto_p.h"
#include "core/app_error.h"

namespace {

constexpr qsizetype kExpiryLength = 10;
constexpr qsizetype kCheckLength = 16;
constexpr qsizetype kHeaderLength = kExpiryLength + kCheckLength;

QByteArray md5Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The keystream generator shared by both directions: a box shuffled by cryptkey, then one keystream
// byte per value.
class Keystream {
public:
    explicit Keystream(const QByteArray& cryptkey) {
        for (int i = 0; i < 256; ++i) box_[i] = static_cast<quint8>(i);
        int j = 0;
        // The cryptkey bytes drive j, cycling through the key when it is shorter than 256 bytes;
        // cryptkey gives 64 here.
        for (int i = 0; i < 256; ++i) {
            j = (j + box_[i] + static_cast<quint8>(cryptkey[i % cryptkey.size()])) % 256;
            std::swap(box_[i], box_[j]);
        }
    }

    QByteArray apply(const QByteArray& values) {
        QByteArray out(values.size(), Qt::Uninitialized);
        int a = 0;
        int j = 0;
        // The box keeps shuffling as bytes go, so a Keystream must cipher a message from its first
        // byte. Each call restarts a and j at zero but not the box, so each instance is used once.
        for (qsizetype n = 0; n < values.size(); ++n) {
            a = (a + 1) % 256;
            j = (j + box_[a]) % 256;
            std::swap(box_[a], box_[j]);
            out[n] = static_cast<char>(static_cast<quint8>(values[n]) ^ box_[(box_[a] + box_[j]) % 256]);
        }
        return out;
    }

private:
    std::array<quint8, 256> box_{};
};

struct KeySchedule {
    QByteArray keya;
    QByteArray keyb;
};

KeySchedule keySchedule(const QString& key) {
    const QByteArray k = md5Hex(key.toUtf8());
    // k is 32 hex characters; keya is the digest of its first half and keyb the digest of its
    // second, each again 32 hex characters.
    return {md5Hex(k.left(16)), md5Hex(k.mid(16, 16))};
}

QByteArray cryptkey(const KeySchedule& keys, const QByteArray& keyc) {
    // The result is 64 bytes: keya followed by the digest of keya and the salt, so the same key
    // with a new salt gives a new keystream.
    return keys.keya + md5Hex(keys.keya + keyc);
}

QString seal(const QString& text, const KeySchedule& keys, const Clock& clock) {
    QByteArray payload;
    payload.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            throw AppError(QString("Cannot seal a character above U+00FF (U+%1)")
                               .arg(c.unicode(), 4, 16, QChar('0'))
                               .toUpper());
        payload.append(static_cast<char>(c.unicode()));
    }
    // The salt is the last four hex characters of the digest of the clock string; open reads them
    // back from the front of the text.
    const QByteArray keyc = md5Hex(whmcs_crypto::_microtime(clock).toUtf8()).right(4);
    const QByteArray check = md5Hex(text.toUtf8() + keys.keyb).left(kCheckLength);
    // Ten '0' characters mean no expiry, because open reads them as 0 and skips the time test.
    const QByteArray plain = QByteArray(kExpiryLength, '0') + check + payload;
    const QByteArray cipher = Keystream(cryptkey(keys, keyc)).apply(plain);
    QByteArray encoded = cipher.toBase64();
    // The padding is dropped here, and open restores it before decoding.
    encoded.replace("=", "");
    return QString::fromLatin1(keyc + encoded);
}

// The check is computed over the deciphered payload bytes and the payload is read as UTF-8, so a
// server that sends raw UTF-8 JSON (Chinese announcement titles) is understood.
QString open(const QString& text, const KeySchedule& keys, const Clock& clock) {
    if (text.size() < 4)
        throw AppError(QString("RangeError: authcode text of %1 characters").arg(text.size()));
    const QByteArray keyc = text.left(4).toUtf8();
    const QByteArray plain =
        Keystream(cryptkey(keys, keyc)).apply(whmcs_crypto::_base64DecodeLatin1(text.mid(4)));
    if (plain.size() < kHeaderLength)
        throw AppError(
            QString("RangeError: deciphered text of %1 bytes is shorter than 26").arg(plain.size()));

    bool readable = false;
    qint64 expiry = plain.left(kExpiryLength).toLongLong(&readable);
    if (!readable) expiry = 0;
    // A nonzero expiry at or before the clock's current second gives an empty result, not an
    // error.
    if (expiry != 0 && expiry - whmcs_crypto::_time(clock) <= 0) return {};

    const QByteArray check = plain.mid(kExpiryLength, kCheckLength);
    const QByteArray payload = plain.mid(kHeaderLength);
    // The first attempt hashes the payload bytes as they are, which matches text sealed from its
    // UTF-8 form.
    if (check == md5Hex(payload + keys.keyb).left(kCheckLength)) return QString::fromUtf8(payload);
    // Sealing takes one byte per Latin-1 character but checks the text's UTF-8 form; texts sealed that
    // way still open.
    const QString latin1 = QString::fromLatin1(payload);
    if (check == md5Hex(latin1.toUtf8() + keys.keyb).left(kCheckLength)) return latin1;
    return {};
}

int base36Digit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'z') return u - 'a' + 10;
    if (u >= 'A' && u <= 'Z') return u - 'A' + 10;
    return -1;
}

}  // namespace

QString WhmcsCrypto::ucAuthcode(const QString& text, const QString& operation, const QString& key,
                                const Clock& clock) {
    const KeySchedule keys = keySchedule(key);
    return operation == "DECODE" ? open(text, keys, clock) : seal(text, keys, clock);
}

QString WhmcsCrypto::licenseDecodePart(const QString& text, const QString& key) {
    const QString digest = whmcs_crypto::_sha1(key);
    QString out;
    out.reserve(text.size() / 2);
    qsizetype j = 0;
    for (qsizetype i = 0; i < text.size(); i += 2) {
        if (i + 1 >= text.size())
            throw AppError(QString("RangeError: pair-encoded text of odd length %1").arg(text.size()));
        // The less significant digit comes first.
        const int low = base36Digit(text[i]);
        const int high = base36Digit(text[i + 1]);
        if (low < 0 || high < 0)
            throw AppError(QString("FormatException: pair at position %1 is not two base-36 digits").arg(i));
        // For example, pair "53" gives low 5 and high 3, so 3*36+5 = 113; with digest character
        // '0' (48) this yields 65, 'A'.
        const int code = high * 36 + low - digest[j].unicode();
        if (code < 0) throw AppError(QString("Invalid pair value at position %1").arg(i));
        out.append(QChar(code));
        // The digest is reused cyclically, one character per output character.
        j = (j + 1) % digest.size();
    }
    return out;
}

namespace whmcs_crypto {

QString _md5(const QString& text) {
    return QString::fromLatin1(md5Hex(text.toUtf8()));
}

QString _sha1(const QString& key) {
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

qint64 _time(const Clock& clock) {
    return clock.now().toSecsSinceEpoch();
}

QString _microtime(const Clock& clock) {
    const qint64 ms = clock.now().toMSecsSinceEpoch() % 1000;
    QString fraction = "0.0";
    if (ms != 0) {
        // For example, 120 ms gives "0.120", trimmed to "0.12", while 0 ms stays "0.0"; the whole
        // seconds follow after a space.
        fraction = QString("0.%1").arg(ms, 3, 10, QChar('0'));
        while (fraction.endsWith('0')) fraction.chop(1);
    }
    return fraction + " " + QString::number(_time(clock));
}

QByteArray _base64DecodeLatin1(const QString& text) {
    QString padded = text;
    // A length of 6 gains two '=', while a length of 5 gains three, which the strict decoder then
    // refuses.
    if (padded.size() % 4 != 0) padded.append(QString(4 - padded.size() % 4, '='));
    return decodeStrictBase64(padded.toLatin1());
}

}  // namespace whmcs_crypto
