#pragma once

#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// The client's reader of JSON documents other than the node document (which has its own, faster
// reader): parsing, typed reads of objects and the hand-over of a value to QML. A key that is missing
// or holds null counts as absent; a value of another JSON type than asked for raises AppError naming
// the key.
namespace JsonFields {

using Json = nlohmann::ordered_json;

// The deepest nesting a parsed text may have: copying and destroying a parsed value recurse once per
// level, so deeper texts are refused before they are parsed.
constexpr std::size_t kMaxDepth = 1024;

// The value of the JSON text, or none when the text is not JSON or nests deeper than kMaxDepth.
std::optional<Json> parse(std::string_view text);

// The value under `key`, or nullptr when it is missing, null, or `object` is not an object.
const Json* member(const Json& object, std::string_view key);
std::optional<QString> optionalString(const Json& object, std::string_view key);
// The integer part of a number, when present.
std::optional<qint64> optionalInteger(const Json& object, std::string_view key);
// The array under `key`, or nullptr when absent.
const Json* optionalArray(const Json& object, std::string_view key);

// The integer part of a finite number, held at the ends of qint64.
qint64 integerPartOf(const Json& number);

// The value as QML reads it, typed as Qt's own JSON reader types it: null as a QVariant holding
// nullptr, numbers with a whole value that qint64 holds as qlonglong, other numbers as double, arrays
// as QVariantList and objects as QVariantMap.
QVariant toVariant(const Json& value);

}  // namespace JsonFields
