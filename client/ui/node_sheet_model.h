#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QString>

#include "services/subscription_service.h"

// The rows of the server sheet: every node of the node list service in order, with its flag, its name
// in the interface language, whether it is the node selected when the sheet opened, and its latency
// place. Each notification of the service updates the rows in place (results appear node by node while
// a test runs); only a change in the number of nodes rebuilds the list.
class NodeSheetModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SubscriptionService* subscription READ subscription WRITE setSubscription NOTIFY inputsChanged)
    Q_PROPERTY(QString localeCode READ localeCode WRITE setLocaleCode NOTIFY inputsChanged)
    // Id of the node selected when the sheet opened; -1 for none.
    Q_PROPERTY(int selectedNodeId READ selectedNodeId WRITE setSelectedNodeId NOTIFY inputsChanged)
    Q_PROPERTY(QString timeoutText READ timeoutText WRITE setTimeoutText NOTIFY inputsChanged)
    Q_PROPERTY(bool isPinging READ isPinging NOTIFY isPingingChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        NodeIdRole = Qt::UserRole + 1,
        FlagCodeRole,
        DisplayNameRole,
        IsSelectedRole,
        IsTestingRole,
        LatencyRole,
        ToneRole,
        BoldRole
    };

    explicit NodeSheetModel(QObject* parent = nullptr);

    SubscriptionService* subscription() const { return subscription_; }
    void setSubscription(SubscriptionService* subscription);
    QString localeCode() const { return localeCode_; }
    void setLocaleCode(const QString& code);
    int selectedNodeId() const { return selectedNodeId_; }
    void setSelectedNodeId(int id);
    QString timeoutText() const { return timeoutText_; }
    void setTimeoutText(const QString& text);
    bool isPinging() const { return subscription_ && subscription_->isPinging(); }
    int count() const { return rows_; }

    // The speed-test button: probes every node; ignored while a test runs.
    Q_INVOKABLE void startTest();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void inputsChanged();
    void isPingingChanged();
    void countChanged();

private:
    void sync();

    QPointer<SubscriptionService> subscription_;
    QString localeCode_ = QStringLiteral("zh");
    int selectedNodeId_ = -1;
    QString timeoutText_;
    int rows_ = 0;
    bool pinging_ = false;
};
