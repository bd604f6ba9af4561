#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "account/announcement.h"
#include "account/user.h"
#include "account/vpn_package.h"
#include "nodes/server_node.h"

// An accepted login response, read: everything the session takes from it except the node documents,
// which are fetched per package afterwards.
struct LoginResponse {
    QString email;
    std::optional<QString> name;
    // In the response's order, without nodes.
    QList<VpnPackage> packages;
    // The "package" field of the first package that has one.
    std::optional<QString> firstPackageName;
    QList<Announcement> announcements;
};

// Raises AppError on a field of the wrong type, before any node document is asked for.
LoginResponse readLoginResponse(const nlohmann::ordered_json& response);

// What the session held before the response, which decides the package it keeps selected.
struct PackageChoice {
    std::optional<QString> selectedUuid;
    // The choice saved by an earlier run.
    std::optional<QString> storedUuid;
    std::optional<QString> packageName;
    std::optional<QDateTime> nextDueDate;
};

// The session's account data after a login: with one package (or no selection) the sums of all packages,
// else the selected package's own figures and nodes.
struct AccountSnapshot {
    User user;
    QList<VpnPackage> packages;
    std::optional<VpnPackage> selectedPackage;
    std::optional<QString> packageName;
    std::optional<QDateTime> nextDueDate;
    QList<ServerNode> nodes;
    QList<Announcement> announcements;
};

// The user as the session shows it while `package` is selected.
User userForPackage(const QString& email, const VpnPackage& package);

// `response.packages` carry their nodes by now.
AccountSnapshot accountSnapshot(const LoginResponse& response, const PackageChoice& previous);
