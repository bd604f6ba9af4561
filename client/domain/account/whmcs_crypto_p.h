#pragma once

#include <QByteArray>
#include <QString>

#include "core/clock.h"

// The primitives the account API's envelope routines are built from, shared by those routines and
// their tests only.
namespace whmcs_crypto {

// Lower-case hexadecimal digests of the UTF-8 bytes of the text.
QString _md5(const QString& text);
QString _sha1(const QString& key);

// Whole seconds since the Unix epoch.
qint64 _time(const Clock& clock = Clock::system());
// The fraction of the current second (milliseconds / 1000, shortest decimal form such as "0.0",
// "0.5", "0.005"), a space and _time().
QString _microtime(const Clock& clock = Clock::system());

// Pads `text` with "=" to a multiple of 4 and decodes it as standard Base64; raises a format error for
// text that is not Base64 after padding (a remainder of one character, a foreign character).
QByteArray _base64DecodeLatin1(const QString& text);

}  // namespace whmcs_crypto
