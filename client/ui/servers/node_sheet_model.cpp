/*
 * Presents the subscription service's nodes as a flat list model whose rows are node positions,
 * reading every value live from the service and keeping only the row count, list revision and
 * probe flag to tell what changed. _sync compares those on each notification and picks a reset, a
 * full refresh or a refresh of unmeasured rows; result batches and verdict changes arrive as id
 * lists that _announceRows turns into one dataChanged per run of neighbours. Locale and selection
 * changes refresh every row.
 */
#include "servers/node_sheet_model.h"

#include <algorithm>

#include "l10n/app_localizations_delegate.h"
#include "l10n/latency_text.h"
#include "nodes/outbound_check.h"
#include "widgets/sheet_selection.h"

// localeCode_ is declared before texts_, so it already holds its default when the texts are loaded
// here.
NodeSheetModel::NodeSheetModel(QObject* parent)
    : QAbstractListModel(parent), texts_(AppLocalizationsDelegate::load(localeCode_)) {}

void NodeSheetModel::setSubscription(SubscriptionService* subscription) {
    if (subscription == subscription_) return;
    // Drops every connection from the old service to this model, so it no longer drives syncs or
    // announcements.
    if (subscription_) disconnect(subscription_, nullptr, this, nullptr);
    subscription_ = subscription;
    if (subscription_) {
        connect(subscription_, &SubscriptionService::changed, this, &NodeSheetModel::_sync);
        connect(subscription_, &SubscriptionService::latenciesMeasured, this,
                &NodeSheetModel::_announceLatencies);
        connect(subscription_, &SubscriptionService::protocolVerdictsChanged, this,
                &NodeSheetModel::_announceVerdicts);
    }
    emit inputsChanged();
    // Reconciles the row count with the new service, or with none, which empties the list.
    _sync();
}

void NodeSheetModel::setLocaleCode(const QString& code) {
    if (code == localeCode_) return;
    localeCode_ = code;
    texts_ = AppLocalizationsDelegate::load(AppLocalizationsDelegate::resolve(code));
    emit inputsChanged();
    // Names, badge texts and the unavailable note all depend on the language, so every row is
    // refreshed.
    _announceAll();
}

void NodeSheetModel::setSelectedNodeId(int id) {
    if (id == selectedNodeId_) return;
    selectedNodeId_ = id;
    emit inputsChanged();
    // Every row is refreshed, since the selected flag and the white badge colours move between
    // rows.
    _announceAll();
}

bool NodeSheetModel::canChoose(int nodeId) const {
    if (!subscription_) return false;
    for (const ServerNode& node : subscription_->nodes())
        if (node.id == nodeId) return !outboundProblem(node);
    return false;
}

void NodeSheetModel::startTest() {
    if (subscription_) subscription_->startPing();
}

void NodeSheetModel::_sync() {
    const int rows = subscription_ ? int(subscription_->nodes().size()) : 0;
    const quint64 revision = subscription_ ? subscription_->nodesRevision() : 0;
    const bool pinging = isPinging();
    // A changed count resets the model, which already covers a new revision and a probe toggle;
    // only an unchanged count lets a new revision refresh all rows, and only with neither does the
    // toggle refresh unmeasured rows. E.g. 5 rows, revision 3 to 4: one dataChanged over rows 0 to
    // 4.
    if (rows != rows_) {
        beginResetModel();
        // rows_ changes between begin and end so views read the old count before and the new one
        // after.
        rows_ = rows;
        endResetModel();
        emit countChanged();
    } else if (revision != nodesRevision_) {
        _announceAll();
    } else if (pinging != pinging_) {
        // A start clears every result and spins every row; an end stops the spinners of the rows that
        // never got one. Either way the rows without a result are the ones that change.
        _announceLatencies(_unmeasuredRows());
    }
    // Stored after every branch, so the same revision on the next notification refreshes nothing.
    nodesRevision_ = revision;
    if (pinging != pinging_) {
        pinging_ = pinging;
        emit isPingingChanged();
    }
}

void NodeSheetModel::_announceAll() {
    // An empty list emits nothing, since index(-1) would be invalid.
    if (rows_ > 0) emit dataChanged(index(0), index(rows_ - 1));
}

void NodeSheetModel::_announceLatencies(const QList<int>& ids) {
    static const QList<int> latencyRoles{IsTestingRole, LatencyRole, ToneRole, BoldRole};
    _announceRows(ids, latencyRoles);
}

void NodeSheetModel::_announceVerdicts(const QList<int>& ids) {
    static const QList<int> verdictRoles{ProtocolVerdictRole, ProtocolToneRole};
    _announceRows(ids, verdictRoles);
}

// Node ids are list positions (SubscriptionService numbers the list), so an id is its row. One change
// per run of neighbours.
void NodeSheetModel::_announceRows(const QList<int>& ids, const QList<int>& roles) {
    // Walks ascending ids in runs of consecutive values, e.g. ids 2, 3, 4, 9 give runs 2 to 4 and
    // 9 to 9, two signals.
    for (qsizetype first = 0; first < ids.size();) {
        qsizetype last = first;
        while (last + 1 < ids.size() && ids[last + 1] == ids[last] + 1) ++last;
        // Each run is clipped to existing rows; with rows_ = 8 a run 9 to 9 gives from 9 and to 7
        // and emits nothing.
        const int from = std::max(ids[first], 0);
        const int to = std::min(ids[last], rows_ - 1);
        if (from <= to) emit dataChanged(index(from), index(to), roles);
        first = last + 1;
    }
}

QList<int> NodeSheetModel::_unmeasuredRows() const {
    QList<int> rows;
    if (!subscription_) return rows;
    const auto& latencies = subscription_->latencies();
    // Looks rows up as node ids, since each id equals its row.
    for (int row = 0; row < rows_; ++row)
        if (!latencies.contains(row)) rows.append(row);
    return rows;
}

int NodeSheetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

QVariant NodeSheetModel::data(const QModelIndex& index, int role) const {
    // Bounds come from the service's live list, not rows_, since the list can change before _sync
    // runs.
    if (!subscription_ || !index.isValid() || index.row() >= subscription_->nodes().size()) return {};
    const ServerNode& node = subscription_->nodes().at(index.row());
    const bool selected =
        isSelectedNode(node.id, selectedNodeId_ < 0 ? std::nullopt : std::optional(selectedNodeId_));
    if (role == NodeIdRole) return node.id;
    if (role == FlagCodeRole) return node.flag;
    if (role == DisplayNameRole) return node.displayName(localeCode_);
    if (role == IsSelectedRole) return selected;
    if (role == IsAvailableRole || role == UnavailableNoteRole) {
        const std::optional<QString> problem = outboundProblem(node);
        if (role == IsAvailableRole) return !problem;
        if (!problem) return QString();
        const QString reason =
            *problem == QLatin1String(kMissingMethodProblem) ? texts_->methodMissing() : *problem;
        return texts_->unavailable() + QStringLiteral(": ") + reason;
    }
    if (role == ProtocolVerdictRole || role == ProtocolToneRole) {
        const auto& verdicts = subscription_->protocolVerdicts();
        const auto verdict = verdicts.constFind(node.id);
        const ProtocolBadge badge = ProtocolBadge::of(
            verdict == verdicts.constEnd() ? std::nullopt : std::optional(*verdict), selected, *texts_);
        if (role == ProtocolVerdictRole) return badge.text;
        return badge.color;
    }
    const auto& latencies = subscription_->latencies();
    const auto result = latencies.constFind(node.id);
    const bool hasResult = result != latencies.constEnd();
    const LatencyBadge badge =
        LatencyBadge::of(subscription_->isPinging(), hasResult, hasResult ? *result : std::nullopt, selected,
                         texts_->timeout());
    switch (role) {
        case IsTestingRole:
            return badge.kind == LatencyBadge::spinner;
        case LatencyRole:
            return badge.text;
        case ToneRole:
            return badge.color;
        case BoldRole:
            return badge.bold;
    }
    return {};
}

QHash<int, QByteArray> NodeSheetModel::roleNames() const {
    return {{NodeIdRole, "nodeId"},
            {FlagCodeRole, "flagCode"},
            {DisplayNameRole, "displayName"},
            {IsSelectedRole, "isSelected"},
            {IsTestingRole, "isTesting"},
            {LatencyRole, "latency"},
            {ToneRole, "tone"},
            {BoldRole, "bold"},
            {IsAvailableRole, "isAvailable"},
            {UnavailableNoteRole, "unavailableNote"},
            {ProtocolVerdictRole, "protocolVerdict"},
            {ProtocolToneRole, "protocolTone"}};
}

LatencyTone latencyTone(int milliseconds) {
    if (milliseconds <= 100) return LatencyTone::fast;
    if (milliseconds <= 200) return LatencyTone::medium;
    return LatencyTone::slow;
}

QColor LatencyBadge::toneColor(LatencyTone tone) {
    switch (tone) {
        case LatencyTone::fast:
            return QColor::fromRgba(0xFF4CAF50);
        case LatencyTone::medium:
            return QColor::fromRgba(0xFFFFA726);
        case LatencyTone::slow:
            break;
    }
    return QColor::fromRgba(0xFFF44336);
}

LatencyBadge LatencyBadge::of(bool pinging, bool hasResult, std::optional<int> latency, bool selected,
                              const QString& timeoutText) {
    if (!hasResult) return pinging ? LatencyBadge{spinner, {}, {}, false} : LatencyBadge{};
    if (latency) {
        const QColor color = selected ? QColor(Qt::white) : toneColor(latencyTone(*latency));
        // The time is bold and its text comes from latencyText.
        return {milliseconds, latencyText(latency, timeoutText), color, true};
    }
    QColor white(Qt::white);
    white.setAlphaF(0.7);
    return {timeout, timeoutText, selected ? white : toneColor(LatencyTone::slow), false};
}

ProtocolBadge ProtocolBadge::of(std::optional<ProtocolVerdict> verdict, bool selected,
                                const AppLocalizations& texts) {
    // No verdict: empty text and an invalid default colour.
    if (!verdict) return {};
    const bool passed = *verdict == ProtocolVerdict::passed;
    QColor color =
        passed ? LatencyBadge::toneColor(LatencyTone::fast) : LatencyBadge::toneColor(LatencyTone::slow);
    if (selected) {
        color = QColor(Qt::white);
        // Only a failed or timed-out verdict is dimmed on the selected card.
        if (!passed) color.setAlphaF(0.7);
    }
    return {protocolVerdictText(verdict, texts), color};
}
