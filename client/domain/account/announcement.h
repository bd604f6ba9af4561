#pragma once

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>

// One announcement of the account server. Screens read it as a value: `announcement.title`.
struct Announcement {
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString content MEMBER content)
    Q_PROPERTY(QString date MEMBER date)
    Q_PROPERTY(bool urgent READ urgent)

public:
    qint64 id = 0;
    QString title;
    QString content;
    QString date;
    // "info" unless the server says otherwise; "urgent" ones show in the error colour.
    QString type = QStringLiteral("info");

    bool urgent() const { return type == QLatin1String("urgent"); }

    // Builds an announcement from one announcement object, with the defaults above for what is
    // missing. Raises AppError when a key holds another JSON type ("id" a number, the rest strings).
    static Announcement fromJson(const nlohmann::ordered_json& map);

    bool operator==(const Announcement&) const = default;
};

Q_DECLARE_METATYPE(Announcement)
