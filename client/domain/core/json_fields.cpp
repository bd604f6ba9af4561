/*
 * Implements JsonFields on nlohmann's ordered JSON: parse refuses deep or malformed text without
 * throwing, the typed readers all go through member so that missing and null look alike, and
 * toVariant walks a value recursively into Qt types.
 */
#include "core/json_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/app_error.h"
#include "json_nesting.h"

namespace JsonFields {

namespace {

[[noreturn]] void wrongType(std::string_view key, const char* expected) {
    // For key "port" and expected "a number" the message reads "port" is not a number, with the
    // key in quotes.
    throw AppError(QStringLiteral("\"%1\" is not %2")
                       .arg(QLatin1String(key.data(), qsizetype(key.size())), QLatin1String(expected)));
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
    // The depth is checked on the raw text before parsing, so an overly nested document is never
    // built.
    if (!nestingDepthWithin(text, kMaxDepth)) return std::nullopt;
    // With exceptions off, a syntax error yields a discarded value instead of throwing.
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    // Null is folded into absence here, so {"k": null} reads like a missing key in every optional
    // reader.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> optionalString(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) wrongType(key, "a string");
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<qint64> optionalInteger(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) wrongType(key, "a number");
    // A float is truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
    return integerPartOf(*value);
}

const Json* optionalArray(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value && !value->is_array()) wrongType(key, "an array");
    return value;
}

qint64 integerPartOf(const Json& number) {
    constexpr auto highest = std::numeric_limits<qint64>::max();
    // Unsigned values above qint64's maximum, such as 2^64-1, are clamped to it instead of
    // wrapping to a negative number.
    if (number.is_number_unsigned())
        return qint64(std::min<std::uint64_t>(number.get<std::uint64_t>(), highest));
    if (number.is_number_integer()) return number.get<std::int64_t>();
    // 2^63 is exactly representable; anything at or beyond it is held at the top.
    const double value = std::trunc(number.get<double>());
    if (value >= 9223372036854775808.0) return highest;
    // -2^63 itself fits and falls through to the cast; only smaller values are clamped to the
    // minimum.
    if (value < -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return qint64(value);
}

QVariant toVariant(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            // A QVariant holding nullptr stays valid, unlike the empty QVariant returned at the
            // end for binary and discarded values.
            return QVariant::fromValue(nullptr);
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return qlonglong(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            // Unsigned values that fit qint64 stay integers; larger ones such as 2^64-1 become a
            // double and lose precision.
            if (value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
                return qlonglong(value.get<std::uint64_t>());
            return value.get<double>();
        case Json::value_t::number_float: {
            // A whole value that qint64 holds is a whole number, whatever its notation ("2.0", "1e3").
            const double number = value.get<double>();
            // The upper bound is strict because 2^63 does not fit qint64: 1e3 becomes 1000, while
            // 9.3e18, infinity and NaN stay doubles.
            if (number == std::trunc(number) && number >= -9223372036854775808.0 &&
                number < 9223372036854775808.0)
                return qlonglong(number);
            return number;
        }
        case Json::value_t::string:
            return QString::fromStdString(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            QVariantList list;
            list.reserve(qsizetype(value.size()));
            for (const Json& element : value) list.append(toVariant(element));
            return list;
        }
        case Json::value_t::object: {
            QVariantMap map;
            // QVariantMap keeps its keys sorted, so the document's key order is not carried over.
            for (const auto& [key, element] : value.items())
                map.insert(QString::fromStdString(key), toVariant(element));
            return map;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    return {};
}

}  // namespace JsonFields
