/*
 * Serialises a User into an ordered JSON object with snake_case keys; empty optionals become JSON
 * null and QString values go through toStdString.
 */
#include "account/user.h"

namespace {
template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
    if (!value) return nullptr;
    if constexpr (std::is_same_v<T, QString>)
        return value->toStdString();
    else
        return *value;
}
}  // namespace

nlohmann::ordered_json User::toJson() const {
    return {
        {"email", email.toStdString()},
        {"transfer_enable", transferEnable},
        {"expired_at", orNull(expiredAt)},
        {"balance", balance},
        {"plan_id", orNull(planId)},
        {"uuid", uuid.toStdString()},
        {"avatar_url", orNull(avatarUrl)},
        {"banned", banned},
        {"u", u},
        {"d", d},
    };
}
