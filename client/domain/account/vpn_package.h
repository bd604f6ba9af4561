#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "nodes/server_node.h"

// One subscription package of the account. Screens read it as a value: `selectedPackage.uuid`.
struct VpnPackage {
    Q_GADGET
    Q_PROPERTY(QString uuid MEMBER uuid)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(qint64 traffic MEMBER traffic)
    Q_PROPERTY(qint64 usage MEMBER usage)

public:
    // The package's id, also the credential of all its nodes.
    QString uuid;
    // Display name: the server's "package", or the uuid when that is absent.
    QString name;
    // Allowance and used traffic in bytes.
    qint64 traffic = 0;
    qint64 usage = 0;
    std::optional<QDateTime> nextDueDate;
    QList<ServerNode> nodes;

    // `nextDueDate` as whole seconds since the Unix epoch.
    std::optional<qint64> expiryTimestamp() const;

    // A package object of the login response, without nodes (they come from the node document).
    // Raises AppError when "uuid", "package" or "nextDueDate" is not a string; "traffic" and "usage"
    // that are neither a number nor a decimal-integer string count as 0, and a due date that does
    // not read as one counts as none.
    static VpnPackage fromJson(const nlohmann::ordered_json& object);

    // A byte count given as a number (its integer part) or a string of decimal digits; anything
    // else is 0.
    static qint64 byteCount(const nlohmann::ordered_json& value);
    // An ISO 8601 date ("2024-05-01", read as local midnight) or date and time ("2024-05-01T12:00:00",
    // with "Z" or an offset when not local). Impossible dates such as "0000-00-00" give none.
    static std::optional<QDateTime> parseDueDate(const QString& text);

    bool operator==(const VpnPackage&) const = default;
};

Q_DECLARE_METATYPE(VpnPackage)
