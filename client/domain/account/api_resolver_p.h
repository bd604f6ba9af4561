#pragma once

// Reach into ApiResolver's private steps, for its tests only.

#include "account/api_resolver.h"

struct ApiResolverTestAccess {
    [[nodiscard]] static QCoro::Task<std::optional<QString>> findFastest(ApiResolver& resolver,
                                                                         QStringList urls) {
        return resolver._findFastest(std::move(urls));
    }
};
