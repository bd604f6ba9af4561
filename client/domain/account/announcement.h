#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// One announcement of the account server, as the package sheet shows it.
struct Announcement {
    qint64 id = 0;
    QString title;
    QString content;
    QString date;
    // "info" unless the server says otherwise; the screens treat "urgent" specially.
    QString type = QStringLiteral("info");

    // Builds an announcement from one announcement object, with the defaults above for what is
    // missing. Raises AppError when a key holds another JSON type ("id" a number, the rest strings).
    static Announcement fromJson(const nlohmann::ordered_json& map);

    bool operator==(const Announcement&) const = default;
};
