/*
 * Builds a replacement table from the server names and ports of the configuration's outbounds, and
 * rewrites log lines with it. buildSanitizeMap has to run with each new document before
 * sanitizeLog; until then, lines are masked with the previous table. A host keeps its leading
 * labels, and the masking domain replaces the last two.
 */
#include "tunnel/engine/engine_log_masker.h"

#include <QStringList>
#include <cmath>

#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "core/json_fields.h"

namespace {

using JsonFields::Json;
using JsonFields::member;

// An empty list that an absent "outbounds" member iterates as, so the loop below runs zero times.
const Json kNoOutbounds = Json::array();

// The text of a port value as the document holds it: a number in decimal, or a text as it stands.
QString portText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
    if (!value.is_number()) throw AppError("\"server_port\" is neither a number nor text");
    const double number = value.get<double>();
    // A float with a fraction keeps it ("8080.5"); a whole float such as 8080.0, and any integer,
    // goes through JsonFields::integerPartOf and prints as "8080".
    return value.is_number_float() && number != std::trunc(number)
               ? QString::number(number)
               : QString::number(JsonFields::integerPartOf(value));
}

// A linear scan: a repeated key overwrites its value in place, so two outbounds on one server
// leave one entry at the first one's position.
void setEntry(QList<QPair<QString, QString>>& map, const QString& key, const QString& value) {
    for (auto& entry : map) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    map.append({key, value});
}

}  // namespace

void EngineLogMasker::buildSanitizeMap(const QString& configText) {
    QList<QPair<QString, QString>> map;
    try {
        const QByteArray utf8 = configText.toUtf8();
        const auto document = JsonFields::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
        if (!document || !document->is_object())
            throw AppError("The configuration document is not a JSON object");
        const Json* outbounds = member(*document, "outbounds");
        if (outbounds && !outbounds->is_array()) throw AppError("\"outbounds\" is not a list");
        for (const Json& outbound : outbounds ? *outbounds : kNoOutbounds) {
            if (!outbound.is_object()) continue;
            const Json* server = member(outbound, "server");
            if (!server) continue;
            if (!server->is_string()) throw AppError("\"server\" is not text");
            const QString host = QString::fromStdString(server->get_ref<const std::string&>());
            if (host.isEmpty()) continue;
            const QString maskedHost = maskHostname(host);
            if (const Json* port = member(outbound, "server_port")) {
                const QString text = portText(*port);
                // A port of three or more characters keeps only its last two: "8443" becomes "43",
                // while "80" stays "80".
                const QString maskedPort = text.size() >= 3 ? text.right(2) : text;
                setEntry(map, host + ":" + text, maskedHost + ":" + maskedPort);
            }
            setEntry(map, host, maskedHost);
        }
    } catch (const std::exception&) {
        // Keep what was gathered before the fault.
    }
    // Assigned even after a fault, so the table holds what was gathered up to it and nothing from
    // the previous document.
    sanitizeMap_ = std::move(map);
}

QString EngineLogMasker::sanitizeLog(QString line) const {
    // Colon keys go first: replacing the bare host first would turn "host:8443" into
    // "masked:8443", and the port key would no longer match.
    for (const auto& [key, value] : sanitizeMap_)
        if (key.contains(':')) line.replace(key, value);
    for (const auto& [key, value] : sanitizeMap_)
        if (!key.contains(':')) line.replace(key, value);
    return line;
}

QString EngineLogMasker::maskHostname(const QString& host) {
    const QString& domain = DeliverableSettings::current().maskDomain;
    const QStringList parts = host.split('.');
    // For example, "a.b.example.com" gives "a.b." followed by the masking domain, and
    // "example.com" gives the domain alone.
    if (parts.size() < 3) return domain;
    return parts.mid(0, parts.size() - 2).join('.') + "." + domain;
}
