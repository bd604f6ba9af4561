/*
 * Reads one package object of the login response. fromJson takes the strings through JsonFields,
 * which raises on a wrong type. It leaves byte counts and the due date to the lenient readers
 * byteCount and parseDueDate, which answer 0 or none instead of raising.
 */
#include "account/vpn_package.h"

#include <algorithm>

#include "core/json_fields.h"

std::optional<qint64> VpnPackage::expiryTimestamp() const {
    if (!nextDueDate) return std::nullopt;
    return nextDueDate->toSecsSinceEpoch();
}

VpnPackage VpnPackage::fromJson(const nlohmann::ordered_json& object) {
    using namespace JsonFields;
    VpnPackage package;
    package.uuid = optionalString(object, "uuid").value_or(QString());
    package.name = optionalString(object, "package").value_or(package.uuid);
    const auto field = [&](const char* key) {
        const auto it = object.find(key);
        // An absent key gives a null value, which byteCount reads as 0.
        return it == object.end() ? nlohmann::ordered_json() : *it;
    };
    package.traffic = byteCount(field("traffic"));
    package.usage = byteCount(field("usage"));
    if (const auto due = optionalString(object, "nextDueDate")) package.nextDueDate = parseDueDate(*due);
    return package;
}

qint64 VpnPackage::byteCount(const nlohmann::ordered_json& value) {
    if (value.is_number()) return JsonFields::integerPartOf(value);
    if (!value.is_string()) return 0;
    // An optional sign and decimal digits only: "10GB", "1e9", " 5" and "0x10" do not read, and
    // neither does a number beyond the range of qint64.
    const std::string& text = value.get_ref<const std::string&>();
    // For example, "-42" starts its digits at index 1 and reads as -42, while "+" alone leaves no
    // digits and gives 0.
    const std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() == start ||
        !std::all_of(text.begin() + start, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    bool ok = false;
    const qint64 number = QByteArray::fromStdString(text).toLongLong(&ok);
    // "99999999999999999999" passes the digit check, so toLongLong's failure flag is what turns it
    // into 0.
    return ok ? number : 0;
}

std::optional<QDateTime> VpnPackage::parseDueDate(const QString& text) {
    // The length test keeps a date and time from being read as a bare date: "2024-05-01" alone
    // becomes local midnight.
    if (const QDate date = QDate::fromString(text, Qt::ISODate); date.isValid() && text.size() == 10)
        return QDateTime(date, QTime(0, 0));
    QString normalized = text;
    // The server may separate date and time with a space instead of "T".
    if (normalized.size() > 10 && normalized[10] == u' ') normalized[10] = u'T';
    const QDateTime moment = QDateTime::fromString(normalized, Qt::ISODateWithMs);
    // Unreadable text gives nullopt rather than an invalid QDateTime, so callers only test
    // presence.
    if (!moment.isValid()) return std::nullopt;
    return moment;
}
