/*
 * Validates a configuration document against a field list read once in the constructor. Each list
 * line gives a dotted position, its allowed JSON types separated by '|', and optional annotations
 * for release window, accepted words or a pattern. check walks the document recursively. Each
 * value is looked up by its position, where list items add "[]", map entries add ".*", and objects
 * with a discriminating "type" add "@<type>". Separately, every tag reference is matched against
 * the declared outbounds, DNS servers and rule sets. Problems are collected into a Report and
 * never thrown; only a bad field list throws.
 */
#include "singbox_document_checker.h"

#include <QFile>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Builds the dotted path, e.g. join("", "dns") is "dns" and join("dns", "servers") is
// "dns.servers".
QString join(const QString& parent, const QString& key) {
    return parent.isEmpty() ? key : parent + "." + key;
}

// std::all_of is true for an empty array, so an empty list passes any element test.
bool allElements(const Json& list, bool (Json::*test)() const noexcept) {
    return std::all_of(list.begin(), list.end(), [&](const Json& item) { return (item.*test)(); });
}

// "object" and "map" accept the same JSON, and the chosen name decides how children are walked.
// "list" needs every element to be an object, while "strings" and "ints" take one scalar or an
// array of them. An unknown type name matches nothing.
bool hasType(const Json& value, const QString& type) {
    if (type == "object" || type == "map") return value.is_object();
    if (type == "list") return value.is_array() && allElements(value, &Json::is_object);
    if (type == "bool") return value.is_boolean();
    if (type == "int") return value.is_number_integer();
    if (type == "string") return value.is_string();
    if (type == "strings")
        return value.is_string() || (value.is_array() && allElements(value, &Json::is_string));
    if (type == "ints")
        return value.is_number_integer() ||
               (value.is_array() && allElements(value, &Json::is_number_integer));
    return false;
}

// Collects the scalar words a value holds: strings as they are and integers as decimal text. Other
// element kinds, such as floats, bools or objects, contribute nothing and so escape value and
// pattern checks.
QStringList words(const Json& value) {
    QStringList found;
    const auto add = [&](const Json& item) {
        if (item.is_string()) found << qs(item.get<std::string>());
        if (item.is_number_integer()) found << QString::number(item.get<long long>());
    };
    if (value.is_array())
        for (const auto& item : value) add(item);
    else
        add(value);
    return found;
}

}  // namespace

// Each line is "position types annotation…", e.g. "a.b string|ints since=1.9 values=x|y". Any
// malformed line throws with file:line, so a checker never exists with a partial list.
SingboxDocumentChecker::SingboxDocumentChecker(const QString& fieldListPath, const QVersionNumber& release)
    : release_(release) {
    QFile file(fieldListPath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + fieldListPath.toStdString());
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Blank lines and lines starting with '#' are skipped, but they still count toward the
        // line number in errors.
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QStringList tokens = line.split(QRegularExpression("\\s+"));
        const auto fail = [&](const QString& why) {
            throw std::runtime_error(
                QString("%1:%2: %3").arg(fieldListPath).arg(lineNumber).arg(why).toStdString());
        };
        if (tokens.size() < 2) fail("position without types");
        Field field;
        field.types = tokens[1].split('|');
        for (const auto& annotation : tokens.mid(2)) {
            // Annotations split at the first '=' only, so a pattern may itself contain '='. A
            // missing '=' gives an empty value.
            const auto name = annotation.section('=', 0, 0);
            const auto value = annotation.section('=', 1);
            if (name == "since")
                field.since = QVersionNumber::fromString(value);
            else if (name == "deprecated")
                field.deprecated = QVersionNumber::fromString(value);
            else if (name == "until")
                field.until = QVersionNumber::fromString(value);
            else if (name == "values")
                field.values = value.split('|');
            else if (name == "pattern")
                field.pattern = QRegularExpression(value);
            else
                fail("unknown annotation " + name);
            // An invalid regular expression is refused at load time rather than failing to match
            // every word later.
            if (field.pattern && !field.pattern->isValid()) fail("bad pattern");
        }
        const QString position = tokens[0];
        // Duplicates are refused because a second entry would otherwise silently replace the
        // first.
        if (fields_.contains(position)) fail("position listed twice");
        fields_.insert(position, field);
        const auto lastSegment = position.mid(position.lastIndexOf('.') + 1);
        if (lastSegment.contains('@')) typedPositions_.insert(position.left(position.lastIndexOf('@')));
    }
}

SingboxDocumentChecker::Report SingboxDocumentChecker::check(const Json& document) const {
    Report report;
    // The walk below needs an object at the root, so anything else yields just this one problem.
    if (!document.is_object()) {
        report.problems << "the document is not an object";
        return report;
    }
    walkObject(document, "", "", report);
    // References are checked even when the walk found problems, so one report can list both kinds.
    checkReferences(document, report);
    return report;
}

void SingboxDocumentChecker::walkValue(const Json& value, const QString& position, const QString& where,
                                       Report& report) const {
    const auto it = fields_.find(position);
    // An unknown position stops here, so nothing beneath an unknown field is reported.
    if (it == fields_.end()) {
        report.problems << where + ": unknown field";
        return;
    }
    const Field& field = *it;
    checkRelease(field, where, report);
    // The first listed type that fits wins, so order in the field list matters. With
    // "strings|list", an empty array is taken as strings, because both accept it.
    const auto type = std::find_if(field.types.begin(), field.types.end(),
                                   [&](const QString& candidate) { return hasType(value, candidate); });
    if (type == field.types.end()) {
        report.problems << where + ": " + qs(value.dump()) + " is not of type " + field.types.join("|");
        return;
    }
    if (*type == "object") {
        walkObject(value, position, where, report);
    } else if (*type == "list") {
        // List items share one position with "[]" appended, while `where` records the index, e.g.
        // "outbounds[2]".
        for (size_t i = 0; i < value.size(); ++i)
            walkValue(value[i], position + "[]", where + QString("[%1]").arg(i), report);
    } else if (*type == "map") {
        // Every key of a map is checked against the single ".*" position.
        for (const auto& [key, item] : value.items())
            walkValue(item, position + ".*", join(where, qs(key)), report);
    } else {
        checkWords(field, value, where, report);
    }
}

void SingboxDocumentChecker::walkObject(const Json& object, const QString& position, const QString& where,
                                        Report& report) const {
    QString effective = position;
    // For a typed position, the children are checked under "position@type", and that typed entry's
    // own release window applies too. A missing or non-string "type", or one with no entry, stops
    // the walk of this object.
    if (typedPositions_.contains(position)) {
        const auto type = object.find("type");
        if (type == object.end() || !type->is_string()) {
            report.problems << where + ": no \"type\"";
            return;
        }
        effective = position + "@" + qs(type->get<std::string>());
        if (!fields_.contains(effective)) {
            report.problems << where + ": unknown type " + qs(type->dump());
            return;
        }
        checkRelease(fields_[effective], where, report);
    }
    for (const auto& [key, value] : object.items()) {
        // "type" was already used to pick the entry, so it is not looked up again as a child of
        // the typed position.
        if (effective != position && key == "type") continue;
        walkValue(value, join(effective, qs(key)), join(where, qs(key)), report);
    }
}

void SingboxDocumentChecker::checkRelease(const Field& field, const QString& where, Report& report) const {
    // With release 1.10, since=1.11 reports "read only since 1.11". With deprecated=1.10 and
    // until=1.12, release 1.11 lands in deprecated, while 1.12 is a problem and no longer counted
    // as deprecated.
    if (!field.since.isNull() && release_ < field.since)
        report.problems << where + ": read only since " + field.since.toString();
    if (!field.until.isNull() && release_ >= field.until)
        report.problems << where + ": refused since " + field.until.toString();
    else if (!field.deprecated.isNull() && release_ >= field.deprecated)
        report.deprecated << where;
}

void SingboxDocumentChecker::checkWords(const Field& field, const Json& value, const QString& where,
                                        Report& report) const {
    // Each element of an array is tested on its own, so one bad word in a list gives one problem
    // line.
    for (const auto& word : words(value)) {
        if (field.values && !field.values->contains(word))
            report.problems << where + ": \"" + word + "\" is not one of " + field.values->join("|");
        if (field.pattern && !field.pattern->match(word).hasMatch())
            report.problems << where + ": \"" + word + "\" does not match " + field.pattern->pattern();
    }
}

// Every tag a document names must be declared once in the list it refers to.
void SingboxDocumentChecker::checkReferences(const Json& document, Report& report) {
    const auto declared = [&](const Json& list, const QString& where) {
        QSet<QString> tags;
        for (size_t i = 0; i < list.size(); ++i) {
            // An entry without "tag" counts under an empty tag.
            const auto tag = qs(list[i].value("tag", ""));
            if (tags.contains(tag))
                report.problems << where + QString("[%1]: tag \"%2\" declared twice").arg(i).arg(tag);
            tags.insert(tag);
        }
        return tags;
    };
    // Missing sections resolve to this empty array, so the checks below simply see no entries.
    const Json none = Json::array();
    const auto section = [&](const char* a, const char* b) -> const Json& {
        if (!document.contains(a) || !document[a].contains(b)) return none;
        return document[a][b];
    };
    // All three tag sets are gathered before any reference is checked, so a reference to an entry
    // declared later in the document still resolves.
    const auto& outboundList = document.contains("outbounds") ? document["outbounds"] : none;
    const auto outbounds = declared(outboundList, "outbounds");
    const auto servers = declared(section("dns", "servers"), "dns.servers");
    const auto ruleSets = declared(section("route", "rule_set"), "route.rule_set");

    const auto refer = [&](const Json& value, const QSet<QString>& tags, const QString& what,
                           const QString& where) {
        for (const auto& word : words(value))
            if (!tags.contains(word)) report.problems << where + ": \"" + word + "\" names no " + what;
    };
    const auto each = [&](const Json& list, const QString& where, auto visit) {
        for (size_t i = 0; i < list.size(); ++i) visit(list[i], where + QString("[%1]").arg(i));
    };

    each(section("dns", "servers"), "dns.servers", [&](const Json& server, const QString& where) {
        if (server.contains("detour")) refer(server["detour"], outbounds, "outbound", where + ".detour");
    });
    each(section("dns", "rules"), "dns.rules", [&](const Json& rule, const QString& where) {
        if (rule.contains("server")) refer(rule["server"], servers, "DNS server", where + ".server");
        if (rule.contains("rule_set")) refer(rule["rule_set"], ruleSets, "rule set", where + ".rule_set");
    });
    if (document.contains("dns") && document["dns"].contains("final"))
        refer(document["dns"]["final"], servers, "DNS server", "dns.final");
    each(section("route", "rules"), "route.rules", [&](const Json& rule, const QString& where) {
        if (rule.contains("outbound")) refer(rule["outbound"], outbounds, "outbound", where + ".outbound");
        if (rule.contains("rule_set")) refer(rule["rule_set"], ruleSets, "rule set", where + ".rule_set");
    });
    if (document.contains("route") && document["route"].contains("final"))
        refer(document["route"]["final"], outbounds, "outbound", "route.final");
    each(outboundList, "outbounds", [&](const Json& outbound, const QString& where) {
        if (outbound.contains("detour")) refer(outbound["detour"], outbounds, "outbound", where + ".detour");
        // Only selectors are checked for member lists. Their members must be declared outbounds,
        // and their default must be one of their own members, not merely any outbound.
        if (outbound.value("type", "") != "selector") return;
        refer(outbound.value("outbounds", none), outbounds, "outbound", where + ".outbounds");
        QSet<QString> members;
        for (const auto& member : words(outbound.value("outbounds", none))) members.insert(member);
        if (outbound.contains("default")) refer(outbound["default"], members, "member", where + ".default");
    });
}
