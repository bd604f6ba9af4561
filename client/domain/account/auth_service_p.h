#pragma once

// Reach into AuthService's private steps, for its tests and fuzz target only.

#include "account/auth_service.h"

struct AuthServiceTestAccess {
    static void stopHeartbeat(AuthService& auth) { auth._stopHeartbeat(); }
    [[nodiscard]] static QCoro::Task<void> processLoginResponse(AuthService& auth,
                                                                nlohmann::ordered_json response) {
        return auth._processLoginResponse(std::move(response));
    }
};
