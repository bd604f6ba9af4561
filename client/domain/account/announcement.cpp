/*
 * Fills an Announcement from one JSON object, giving each missing key its default; type falls back
 * to "info", so urgent() stays false.
 */
#include "account/announcement.h"

#include "core/json_fields.h"

Announcement Announcement::fromJson(const nlohmann::ordered_json& map) {
    using namespace JsonFields;
    Announcement a;
    a.id = optionalInteger(map, "id").value_or(0);
    a.title = optionalString(map, "title").value_or(QString());
    a.content = optionalString(map, "content").value_or(QString());
    a.date = optionalString(map, "date").value_or(QString());
    a.type = optionalString(map, "type").value_or(QStringLiteral("info"));
    return a;
}
