#pragma once

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QVersionNumber>
#include <nlohmann/json.hpp>
#include <optional>

// Checks a configuration document the way one tunnel core release reads it, from a field list in the
// format of tests/fixtures/config/singbox-1.10-fields.txt: unknown fields, wrong JSON types, words
// outside a field's accepted set, fields the release does not read yet or no longer, and tags that
// name no outbound, DNS server or rule set. Each of these makes the tunnel core refuse to start.
class SingboxDocumentChecker {
public:
    struct Report {
        QStringList problems;    // one line per fault, naming where in the document it is
        QStringList deprecated;  // places the release still reads but warns about
    };

    // Raises std::runtime_error when the field list cannot be read.
    SingboxDocumentChecker(const QString& fieldListPath, const QVersionNumber& release);

    Report check(const nlohmann::ordered_json& document) const;

private:
    using Json = nlohmann::ordered_json;

    struct Field {
        QStringList types;
        QVersionNumber since, deprecated, until;
        std::optional<QStringList> values;
        std::optional<QRegularExpression> pattern;
    };

    void walkValue(const Json& value, const QString& position, const QString& where, Report& report) const;
    void walkObject(const Json& object, const QString& position, const QString& where, Report& report) const;
    void checkRelease(const Field& field, const QString& where, Report& report) const;
    void checkWords(const Field& field, const Json& value, const QString& where, Report& report) const;
    static void checkReferences(const Json& document, Report& report);

    QVersionNumber release_;
    QHash<QString, Field> fields_;
    QSet<QString> typedPositions_;
};
