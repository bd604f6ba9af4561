// The strict Base64 reader. Text it accepts must decode whole: three bytes per four characters, less one
// per padding character, so that no character was skipped.
#include <cstdint>
#include <cstdlib>

#include "account/strict_base64.h"
#include "core/app_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray bytes;
    try {
        bytes = decodeStrictBase64(text);
    } catch (const AppError&) {
        return 0;
    }
    const qsizetype padding = text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0;
    if (bytes.size() != text.size() / 4 * 3 - padding) std::abort();
    return 0;
}
