// A login response as the session takes it in: the reading of every field with the record parsers of
// packages and announcements, then the account data the session would show. The node documents are
// left out, as when none can be fetched.
#include <cstdint>

#include "account/login_response.h"
#include "core/app_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto response =
        nlohmann::ordered_json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (response.is_discarded()) return 0;
    try {
        const LoginResponse read = readLoginResponse(response);
        // Both ways a selection can come about: kept from this session, restored from an earlier run.
        const QString firstUuid = read.packages.isEmpty() ? QString() : read.packages.first().uuid;
        accountSnapshot(read, {});
        accountSnapshot(read, {firstUuid, std::nullopt, std::nullopt, std::nullopt});
        accountSnapshot(read, {std::nullopt, firstUuid, std::nullopt, std::nullopt});
    } catch (const AppError&) {
    }
    return 0;
}
