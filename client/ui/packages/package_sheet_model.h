#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <optional>

#include "account/auth_service.h"
#include "account/vpn_package.h"
#include "tunnel/connection_controller.h"

// The account's packages for the package selector and the package sheet: per row the package's name,
// the digit pictures of its ordinal (padded to the digit count of the number of packages) and whether
// it is the selected one; for the selector the same of the selected package. A `frozen` model (the
// sheet) works on the packages and the selection as they were when it was made; any other follows the
// account session.
class PackageSheetModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(AuthService* auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(bool frozen READ frozen WRITE setFrozen NOTIFY frozenChanged)
    Q_PROPERTY(int count READ count NOTIFY rowsChanged)
    // The selected package's name; empty when none is selected.
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY rowsChanged)
    // Picture addresses of the selected package's ordinal (the first package's when none is selected).
    Q_PROPERTY(QStringList selectedDigits READ selectedDigits NOTIFY rowsChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, IsSelectedRole, DigitsRole };

    explicit PackageSheetModel(QObject* parent = nullptr);

    AuthService* auth() const { return auth_; }
    void setAuth(AuthService* auth);
    bool frozen() const { return frozen_; }
    void setFrozen(bool frozen);

    int count() const { return int(packages_.size()); }
    QString selectedName() const;
    QStringList selectedDigits() const;
    // The package of a row, as the snapshot holds it.
    const VpnPackage* packageAt(int row) const;
    // Whether a row is the selected package of the snapshot.
    bool isSelectedRow(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override { complete_ = false; }
    void componentComplete() override;

signals:
    void authChanged();
    void frozenChanged();
    void rowsChanged();

private:
    void _take();
    QStringList _digitsOf(int ordinal) const;

    QPointer<AuthService> auth_;
    bool frozen_ = false;
    bool complete_ = true;
    bool taken_ = false;
    QList<VpnPackage> packages_;
    std::optional<QString> selectedUuid_;
};

// The package sheet's action: a tap on a row switches to its package through the connection
// controller, unless it is the selected one. The controller lives for the whole run, so the switch may
// outlive the sheet that asked for it.
class PackageSwitch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ConnectionController* controller MEMBER controller_ NOTIFY controllerChanged)

public:
    using QObject::QObject;

    // Starts the switch to the package of `row` of the sheet's snapshot and returns without waiting;
    // false when the row is the selected package (or no package), so nothing happens.
    Q_INVOKABLE bool switchTo(PackageSheetModel* packages, int row);

signals:
    void controllerChanged();

private:
    QPointer<ConnectionController> controller_;
};
