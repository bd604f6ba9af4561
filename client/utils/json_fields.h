#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// Typed reads of JSON objects from the account server. A key that is missing or holds null counts as
// absent; a value of another JSON type than asked for raises AppError naming the key.
namespace JsonFields {

using Json = nlohmann::ordered_json;

std::optional<QString> optionalString(const Json& object, std::string_view key);
// The integer part of a number, when present.
std::optional<qint64> optionalInteger(const Json& object, std::string_view key);
// The array under `key`, or nullptr when absent.
const Json* optionalArray(const Json& object, std::string_view key);

// The integer part of a finite number, held at the ends of qint64.
qint64 integerPartOf(const Json& number);

}  // namespace JsonFields
