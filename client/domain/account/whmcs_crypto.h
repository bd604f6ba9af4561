#pragma once

#include <QByteArray>
#include <QString>

#include "core/clock.h"

// The envelope routines of the account API: the authcode cipher that seals request payloads, responses
// and the stored credentials, and the pair encoding that wraps every response. Both formats are shared
// with the account server byte for byte. All routines are stateless; errors raise AppError, and opening
// reports a failed check or an expired text by returning the empty text.
class WhmcsCrypto {
public:
    // operation "DECODE" opens `text`; any other value seals it with no expiry. Sealing raises on a
    // character above U+00FF. Opening raises on a text shorter than 4 characters, on text that is not
    // Base64 and on fewer than 26 deciphered bytes; the payload it returns is read as UTF-8.
    static QString ucAuthcode(const QString& text, const QString& operation, const QString& key,
                              const Clock& clock = Clock::system());

    // Undoes the pair encoding of a response body: each character travels as its code plus the code of
    // one character of the SHA-1 digest of `key` (hexadecimal), written as two base-36 digits, the less
    // significant first.
    static QString licenseDecodePart(const QString& text, const QString& key);
};
