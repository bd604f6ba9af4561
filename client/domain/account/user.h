#pragma once

#include <QString>
#include <optional>

// The account as the screens show it. The client fills `email`, `transferEnable`, `expiredAt`, `uuid`
// and `u`; the other fields keep their constant values.
struct User {
    QString email;
    // Traffic allowance in bytes.
    qint64 transferEnable = 0;
    // Expiry in seconds since the Unix epoch.
    std::optional<qint64> expiredAt;
    qint64 balance = 0;
    std::optional<qint64> planId;
    // The selected package's uuid, or empty when the user stands for the whole account.
    QString uuid;
    std::optional<QString> avatarUrl;
    qint64 banned = 0;
    // Traffic used in bytes.
    qint64 u = 0;
    qint64 d = 0;

    bool operator==(const User&) const = default;
};
