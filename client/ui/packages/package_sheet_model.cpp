/*
 * Keeps a snapshot of the account's packages and selected uuid for QML list views, plus the
 * selector's summary properties. _take retakes the snapshot when the component completes, when a
 * new auth service is set after completion, and on each auth change unless frozen; a frozen model
 * keeps its first snapshot. Every row query, including packageAt as used by PackageSwitch, reads
 * only the snapshot.
 */
#include "packages/package_sheet_model.h"

#include "core/detached_task.h"
#include "home/home_tab_logic.h"
#include "widgets/sheet_selection.h"

PackageSheetModel::PackageSheetModel(QObject* parent) : QAbstractListModel(parent) {}

void PackageSheetModel::setAuth(AuthService* auth) {
    if (auth == auth_) return;
    if (auth_) disconnect(auth_, nullptr, this, nullptr);
    auth_ = auth;
    // Reset so that a frozen model takes one picture from the new service.
    taken_ = false;
    if (auth_)
        connect(auth_, &AuthService::changed, this, [this] {
            if (!frozen_) _take();
        });
    emit authChanged();
    // While QML is still building the object, classBegin has cleared complete_ and
    // componentComplete takes the picture instead.
    if (complete_) _take();
}

void PackageSheetModel::setFrozen(bool frozen) {
    if (frozen == frozen_) return;
    frozen_ = frozen;
    emit frozenChanged();
}

void PackageSheetModel::componentComplete() {
    complete_ = true;
    _take();
}

void PackageSheetModel::_take() {
    // A frozen model keeps the first picture it took.
    if (frozen_ && taken_) return;
    beginResetModel();
    packages_ = auth_ ? auth_->packages() : QList<VpnPackage>{};
    selectedUuid_.reset();
    if (auth_ && auth_->selectedPackage()) selectedUuid_ = auth_->selectedPackage()->uuid;
    // Without a service nothing counts as taken, so a frozen model still takes its first real
    // picture later.
    taken_ = auth_ != nullptr;
    endResetModel();
    emit rowsChanged();
}

QString PackageSheetModel::selectedName() const {
    for (int row = 0; row < count(); ++row)
        if (isSelectedRow(row)) return packages_.at(row).name;
    return {};
}

QStringList PackageSheetModel::selectedDigits() const {
    QStringList uuids;
    for (const VpnPackage& package : packages_) uuids << package.uuid;
    return _digitsOf(HomeTabLogic::selectedPackageIndex(uuids, selectedUuid_.value_or(QString())));
}

QStringList PackageSheetModel::_digitsOf(int ordinal) const {
    QStringList urls;
    // Each asset key becomes a Qt resource URL: key K becomes qrc:/K.
    for (const QString& key : HomeTabLogic::digitAssetKeys(ordinal, count())) urls << "qrc:/" + key;
    return urls;
}

const VpnPackage* PackageSheetModel::packageAt(int row) const {
    return row >= 0 && row < count() ? &packages_.at(row) : nullptr;
}

bool PackageSheetModel::isSelectedRow(int row) const {
    const VpnPackage* package = packageAt(row);
    return package && isSelectedPackage(package->uuid, selectedUuid_);
}

int PackageSheetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant PackageSheetModel::data(const QModelIndex& index, int role) const {
    const VpnPackage* package = index.isValid() ? packageAt(index.row()) : nullptr;
    if (!package) return {};
    switch (role) {
        case NameRole:
            return package->name;
        case IsSelectedRole:
            return isSelectedRow(index.row());
        case DigitsRole:
            // Rows are 0-based but ordinals are 1-based, so row 2 shows the digit pictures of
            // ordinal 3.
            return _digitsOf(index.row() + 1);
    }
    return {};
}

QHash<int, QByteArray> PackageSheetModel::roleNames() const {
    return {{NameRole, "name"}, {IsSelectedRole, "isSelected"}, {DigitsRole, "digits"}};
}

bool PackageSwitch::switchTo(PackageSheetModel* packages, int row) {
    if (!packages || !controller_) return false;
    const VpnPackage* package = packages->packageAt(row);
    if (!package || packages->isSelectedRow(row)) return false;
    detach(controller_->switchPackage(*package), lcUi(), QStringLiteral("[UI] Package switch failed: "));
    return true;
}
