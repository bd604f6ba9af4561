// The account API's envelope as the client opens it: a response body (the pair encoding around an authcode
// text) and a stored credential (an authcode text alone). What opens, held to Latin-1, must also seal and
// open again.
#include <cstdint>
#include <cstdlib>

#include "account/whmcs_crypto.h"
#include "core/app_error.h"
#include "core/clock.h"
#include "core/deliverable_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fixed moment keeps a run repeatable: an expiry inside the text always compares with the same time.
    static const ManualClock clock(QDateTime::fromSecsSinceEpoch(1767225600));
    const DeliverableSettings& keys = DeliverableSettings::current();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QString authcode = WhmcsCrypto::licenseDecodePart(text, keys.pairDecodeKey);
        WhmcsCrypto::ucAuthcode(authcode, "DECODE", keys.authcodeKey, clock);
    } catch (const AppError&) {
    }
    QString opened;
    try {
        opened = WhmcsCrypto::ucAuthcode(text, "DECODE", keys.authcodeKey, clock);
    } catch (const AppError&) {
        return 0;
    }
    const QString latin1 = QString::fromLatin1(opened.toLatin1());
    const QString sealed = WhmcsCrypto::ucAuthcode(latin1, "ENCODE", keys.authcodeKey, clock);
    if (WhmcsCrypto::ucAuthcode(sealed, "DECODE", keys.authcodeKey, clock) != latin1) std::abort();
    return 0;
}
