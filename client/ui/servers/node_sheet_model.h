#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "nodes/subscription_service.h"

// The rows of the server sheet: every node of the node list service in order, with its flag, its name
// in the interface language, whether it is the node selected when the sheet opened, and its latency
// place, and beside it the protocol verdict (whether a real request got through the server), when the probe
// gave one. A node the tunnel core would refuse is shown unavailable, with the reason, and cannot be chosen.
// The texts it adds ("Timeout", "Unavailable", "Protocol failed", ...) are the window's, in the same
// language as the names.
// A new node list of the same length updates the rows in place; only a change in the number of nodes
// rebuilds the list. While a test runs, each batch of results announces only the rows it measured and only
// their latency roles, and the verdict roles only of the rows whose verdict changed, so a list of thousands
// stays still but for the few rows that changed.
class NodeSheetModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SubscriptionService* subscription READ subscription WRITE setSubscription NOTIFY inputsChanged)
    Q_PROPERTY(QString localeCode READ localeCode WRITE setLocaleCode NOTIFY inputsChanged)
    // Id of the node selected when the sheet opened; -1 for none.
    Q_PROPERTY(int selectedNodeId READ selectedNodeId WRITE setSelectedNodeId NOTIFY inputsChanged)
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
        BoldRole,
        IsAvailableRole,
        // Why the node cannot be chosen; empty for an available one.
        UnavailableNoteRole,
        // The protocol verdict's text ("Protocol OK", "Protocol failed", "Protocol timed out"); empty
        // without a verdict.
        ProtocolVerdictRole,
        // The colour of that text.
        ProtocolToneRole
    };

    explicit NodeSheetModel(QObject* parent = nullptr);

    SubscriptionService* subscription() const { return subscription_; }
    void setSubscription(SubscriptionService* subscription);
    QString localeCode() const { return localeCode_; }
    void setLocaleCode(const QString& code);
    int selectedNodeId() const { return selectedNodeId_; }
    void setSelectedNodeId(int id);
    bool isPinging() const { return subscription_ && subscription_->isPinging(); }
    int count() const { return rows_; }

    // The speed-test button: probes every node; ignored while a test runs.
    Q_INVOKABLE void startTest();
    // False for a node the tunnel core would refuse, and for an id the list does not hold.
    Q_INVOKABLE bool canChoose(int nodeId) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void inputsChanged();
    void isPingingChanged();
    void countChanged();

private:
    // Follows a notification of the service: rebuilds, refreshes or announces what it changed.
    void _sync();
    void _announceAll();
    // Announces the latency place of the rows of `ids`, ascending node ids, one change per run of
    // neighbours.
    void _announceLatencies(const QList<int>& ids);
    // Announces the verdict roles of the rows of `ids`, ascending node ids.
    void _announceVerdicts(const QList<int>& ids);
    void _announceRows(const QList<int>& ids, const QList<int>& roles);
    // The rows whose node has no result: what a test's start or end changes beyond the results.
    QList<int> _unmeasuredRows() const;

    QPointer<SubscriptionService> subscription_;
    QString localeCode_ = QStringLiteral("zh");
    int selectedNodeId_ = -1;
    std::unique_ptr<AppLocalizations> texts_;
    int rows_ = 0;
    quint64 nodesRevision_ = 0;
    bool pinging_ = false;
};

// How fast a server answered, by the thresholds the server list colours by.
enum class LatencyTone { fast, medium, slow };

// 100 ms and less is fast, up to 200 ms medium, above that slow.
LatencyTone latencyTone(int milliseconds);

// What the latency place at the right of a server card shows: nothing, a spinner while the node waits
// for its probe, its time in milliseconds, or the timeout text. The look follows the card: white on the
// selected (brand-coloured) card, the tone colour on a white one.
struct LatencyBadge {
    enum Kind { nothing, spinner, milliseconds, timeout };

    Kind kind = nothing;
    QString text;
    QColor color;
    bool bold = false;

    // `pinging`: a probe of all nodes runs. `hasResult`: the probe stored an entry for the node, `latency`
    // its time or none when the node did not answer. A node still waiting during a probe shows the spinner.
    static LatencyBadge of(bool pinging, bool hasResult, std::optional<int> latency, bool selected,
                           const QString& timeoutText);

    static QColor toneColor(LatencyTone tone);

    bool operator==(const LatencyBadge&) const = default;
};

// What a server card shows beside its latency for the protocol verdict: nothing without one, else the
// verdict's text, green when it passed and red when it failed or timed out; on the selected card white
// (at 70 % for a failure).
struct ProtocolBadge {
    QString text;
    QColor color;

    static ProtocolBadge of(std::optional<ProtocolVerdict> verdict, bool selected,
                            const AppLocalizations& texts);

    bool operator==(const ProtocolBadge&) const = default;
};
