/*
 * Masks server addresses in the tunnel core's log lines. buildSanitizeMap reads the
 * configuration's outbounds and records each server host with its masked form, plus a masked
 * host:port pair when a port is given. sanitizeLog then replaces every recorded key in a line. The
 * map is replaced whole on each build, so it must be built from the running configuration before
 * lines are sanitized.
 */
#include "services/engine/engine_log_masker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cmath>

#include "core/app_error.h"
#include "core/deliverable_settings.h"

namespace {

// The text of a port value as the document holds it: a number in decimal, or a text as it stands.
QString portText(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (!value.isDouble()) throw AppError("\"server_port\" is neither a number nor text");
    const double number = value.toDouble();
    // A whole number is printed without a fraction: 443.0 gives "443", while 443.5 stays "443.5".
    return number == std::trunc(number) ? QString::number(value.toInteger(static_cast<qint64>(number)))
                                        : QString::number(number);
}

// Keeps keys unique in first-insertion order; a repeated key takes the latest value.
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
        const QJsonDocument document = QJsonDocument::fromJson(configText.toUtf8());
        if (!document.isObject()) throw AppError("The configuration document is not a JSON object");
        const QJsonValue outbounds = document.object().value("outbounds");
        if (!outbounds.isUndefined() && !outbounds.isNull() && !outbounds.isArray())
            throw AppError("\"outbounds\" is not a list");
        for (const QJsonValue& element : outbounds.toArray()) {
            if (!element.isObject()) continue;
            const QJsonObject outbound = element.toObject();
            const QJsonValue server = outbound.value("server");
            if (server.isUndefined() || server.isNull()) continue;
            if (!server.isString()) throw AppError("\"server\" is not text");
            const QString host = server.toString();
            if (host.isEmpty()) continue;
            const QString maskedHost = maskHostname(host);
            const QJsonValue port = outbound.value("server_port");
            if (!port.isUndefined() && !port.isNull()) {
                const QString text = portText(port);
                // Ports of three or more characters keep only their last two: "8443" shows as
                // "43", while "80" stays "80".
                const QString maskedPort = text.size() >= 3 ? text.right(2) : text;
                setEntry(map, host + ":" + text, maskedHost + ":" + maskedPort);
            }
            setEntry(map, host, maskedHost);
        }
    } catch (const std::exception&) {
        // Keep what was gathered before the fault.
    }
    _sanitizeMap = std::move(map);
}

QString EngineLogMasker::sanitizeLog(QString line) const {
    // Keys with a colon go first. If the bare host were replaced first, "h.example.org:8443" would
    // turn into the masked host followed by ":8443", the host:port key would no longer match, and
    // the full port would stay visible.
    for (const auto& [key, value] : _sanitizeMap)
        if (key.contains(':')) line.replace(key, value);
    for (const auto& [key, value] : _sanitizeMap)
        if (!key.contains(':')) line.replace(key, value);
    return line;
}

QString EngineLogMasker::maskHostname(const QString& host) {
    const QString& domain = DeliverableSettings::current().maskDomain;
    const QStringList parts = host.split('.');
    if (parts.size() < 3) return domain;
    return parts.mid(0, parts.size() - 2).join('.') + "." + domain;
}
