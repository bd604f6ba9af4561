#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>

// One choice of a toggle card: its label, an optional subtitle shown under its segment, and the value
// the card reports when it is tapped.
struct ToggleOption {
    QString label;
    std::optional<QString> subtitle;
    QString value;

    // The map form QML reads: "label", "value" and, when there is one, "subtitle".
    QVariantMap toMap() const;
    static ToggleOption fromMap(const QVariantMap& map);

    bool operator==(const ToggleOption&) const = default;
};

// What a toggle card draws from its options and the value currently chosen: which segment is filled,
// and whether a row of subtitles goes under the segments.
class ToggleCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList options READ options WRITE setOptions NOTIFY changed)
    Q_PROPERTY(QString selectedValue READ selectedValue WRITE setSelectedValue NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(bool hasSubtitles READ hasSubtitles NOTIFY changed)

public:
    using QObject::QObject;

    // Position of the option whose value equals `value` exactly; -1 when none does, so a value the card
    // does not offer leaves every segment unfilled.
    static int selectedIndex(const QList<ToggleOption>& options, const QString& value);
    // True when at least one option has a subtitle; options without one leave their place empty.
    static bool hasSubtitles(const QList<ToggleOption>& options);

    QVariantList options() const;
    void setOptions(const QVariantList& options);
    QString selectedValue() const { return selectedValue_; }
    void setSelectedValue(const QString& value);
    int selectedIndex() const { return selectedIndex(options_, selectedValue_); }
    bool hasSubtitles() const { return hasSubtitles(options_); }

signals:
    void changed();

private:
    QList<ToggleOption> options_;
    QString selectedValue_;
};
