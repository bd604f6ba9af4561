// A login response as the session takes it in: AuthService's login-response step with the record parsers
// of packages and announcements. The node document of each package is asked of an origin whose scheme no
// client speaks, so every fetch fails at once and the session falls back as it does offline.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdint>

#include "account/app_config.h"
#include "account/auth_service_p.h"
#include "core/app_error.h"
#include "core/clock.h"
#include "settings/preference_store.h"
#include "task_runner.h"

namespace {

struct Session {
    QTemporaryDir dir;
    PreferenceStore prefs{dir.filePath("prefs.ini")};
    ManualClock clock{QDateTime::fromSecsSinceEpoch(1767225600)};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Left to the end of the process: the fetches need an event loop, and nothing must outlive it.
    new QCoreApplication(*argc, *argv);
    AppConfig::setApiBaseUrl("unreachable:");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Session session;
    const auto response =
        nlohmann::ordered_json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (response.is_discarded()) return 0;
    AuthService auth(session.prefs, session.clock);
    try {
        runTask(AuthServiceTestAccess::processLoginResponse(auth, response));
    } catch (const AppError&) {
    }
    return 0;
}
