/*
 * Turns a parsed login response into the session's account data in two steps. readLoginResponse
 * copies the email, name, packages and announcements out of the JSON. accountSnapshot, called once
 * the packages carry their nodes, picks the package to keep selected from what the session held
 * before. With a selection and at least two packages, the snapshot shows that package alone;
 * otherwise it sums traffic and usage over all packages and joins their node lists.
 */
#include "account/login_response.h"

#include "account/saturating_add.h"
#include "core/json_fields.h"
#include "core/log_categories.h"

namespace {

User userFor(const QString& email, qint64 transferEnable, std::optional<qint64> expiredAt,
             const QString& uuid, qint64 used) {
    User user;
    user.email = email;
    user.transferEnable = transferEnable;
    user.expiredAt = expiredAt;
    user.uuid = uuid;
    user.u = used;
    return user;
}

std::optional<VpnPackage> withUuid(const QList<VpnPackage>& packages, const QString& uuid) {
    for (const VpnPackage& package : packages)
        if (package.uuid == uuid) return package;
    return std::nullopt;
}

// A choice of this session follows its package into the new list; a choice saved by an earlier run is
// restored only where there is something to choose between.
std::optional<VpnPackage> selectedAfterLogin(const QList<VpnPackage>& packages,
                                             const PackageChoice& previous) {
    // An empty list leaves no fallback, so any branch below that falls back to `first` returns
    // nothing.
    const std::optional<VpnPackage> first =
        packages.isEmpty() ? std::nullopt : std::optional<VpnPackage>(packages.first());
    if (previous.selectedUuid) {
        const std::optional<VpnPackage> kept = withUuid(packages, *previous.selectedUuid);
        // A choice made in this session counts even with one package: that package is kept if
        // still present, else the first one takes its place.
        return kept ? kept : first;
    }
    // A stored choice is ignored with fewer than two packages, since there is nothing to choose
    // between.
    if (previous.storedUuid && packages.size() >= 2) {
        const std::optional<VpnPackage> restored = withUuid(packages, *previous.storedUuid);
        if (!restored) return first;
        qCInfo(lcAccount).noquote() << "[Auth] Restored selected package: " + restored->name;
        return restored;
    }
    if (packages.size() >= 2) return first;
    // Zero or one package with no session choice leaves nothing selected.
    return std::nullopt;
}

}  // namespace

User userForPackage(const QString& email, const VpnPackage& package) {
    return userFor(email, package.traffic, package.expiryTimestamp(), package.uuid, package.usage);
}

LoginResponse readLoginResponse(const nlohmann::ordered_json& response) {
    using namespace JsonFields;
    LoginResponse read;
    read.email = optionalString(response, "email").value_or(QString());
    read.name = optionalString(response, "name");
    if (const auto* elements = optionalArray(response, "package")) {
        for (const auto& element : *elements) {
            // Elements that are not objects are skipped rather than raising, so a stray null or
            // number costs only itself.
            if (!element.is_object()) continue;
            read.packages.append(VpnPackage::fromJson(element));
            if (!read.firstPackageName) read.firstPackageName = optionalString(element, "package");
        }
    }
    if (const auto* elements = optionalArray(response, "announcements")) {
        for (const auto& element : *elements)
            if (element.is_object()) read.announcements.append(Announcement::fromJson(element));
    }
    return read;
}

AccountSnapshot accountSnapshot(const LoginResponse& response, const PackageChoice& previous) {
    AccountSnapshot snapshot;
    snapshot.packages = response.packages;
    snapshot.announcements = response.announcements;
    snapshot.selectedPackage = selectedAfterLogin(response.packages, previous);

    // A selection alone is not enough: one package kept by a session choice is selected but still
    // takes the summed path below.
    if (snapshot.selectedPackage && response.packages.size() >= 2) {
        const VpnPackage& selected = *snapshot.selectedPackage;
        snapshot.packageName = selected.name;
        snapshot.nextDueDate = selected.nextDueDate;
        snapshot.user = userForPackage(response.email, selected);
        snapshot.nodes = selected.nodes;
        return snapshot;
    }

    qint64 totalTraffic = 0;
    qint64 totalUsage = 0;
    std::optional<qint64> firstDue;
    // The previous name wins over the response's; the previous due date is only a default that the
    // loop may replace.
    snapshot.packageName = previous.packageName ? previous.packageName : response.firstPackageName;
    snapshot.nextDueDate = previous.nextDueDate;
    for (const VpnPackage& package : response.packages) {
        // The first package with a due date supplies both the expiry seconds and the shown date;
        // with none, expiredAt stays empty and the previous date remains.
        if (package.nextDueDate && !firstDue) {
            firstDue = package.nextDueDate->toSecsSinceEpoch();
            snapshot.nextDueDate = package.nextDueDate;
        }
        // Two allowances near qint64's maximum sum to the maximum instead of wrapping negative.
        totalTraffic = saturatingAdd(totalTraffic, package.traffic);
        totalUsage = saturatingAdd(totalUsage, package.usage);
        snapshot.nodes += package.nodes;
    }
    // The empty uuid marks a user that stands for the whole account.
    snapshot.user = userFor(response.email, totalTraffic, firstDue, QString(), totalUsage);
    return snapshot;
}
