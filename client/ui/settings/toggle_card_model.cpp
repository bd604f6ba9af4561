/*
 * Converts toggle options between QML maps and ToggleOption and holds the option list and the
 * chosen value. Each setter emits the shared changed signal only when something really differs, so
 * QML re-reads all four properties together.
 */
#include "settings/toggle_card_model.h"

#include <algorithm>

QVariantMap ToggleOption::toMap() const {
    QVariantMap map{{"label", label}, {"value", value}};
    if (subtitle) map.insert("subtitle", *subtitle);
    return map;
}

ToggleOption ToggleOption::fromMap(const QVariantMap& map) {
    ToggleOption option{map.value("label").toString(), std::nullopt, map.value("value").toString()};
    const QVariant subtitle = map.value("subtitle");
    // Only a present, non-null subtitle is kept, so an option without one comes back from toMap as
    // nullopt.
    if (subtitle.isValid() && !subtitle.isNull()) option.subtitle = subtitle.toString();
    return option;
}

int ToggleCardModel::selectedIndex(const QList<ToggleOption>& options, const QString& value) {
    // The first match wins: with values "a", "b", "a" and the value "a", the result is 0.
    for (qsizetype i = 0; i < options.size(); ++i)
        if (options.at(i).value == value) return int(i);
    return -1;
}

bool ToggleCardModel::hasSubtitles(const QList<ToggleOption>& options) {
    return std::any_of(options.begin(), options.end(),
                       [](const ToggleOption& o) { return o.subtitle.has_value(); });
}

QVariantList ToggleCardModel::options() const {
    QVariantList list;
    for (const ToggleOption& option : options_) list.append(option.toMap());
    return list;
}

void ToggleCardModel::setOptions(const QVariantList& options) {
    QList<ToggleOption> parsed;
    for (const QVariant& option : options) parsed.append(ToggleOption::fromMap(option.toMap()));
    // Reassigning an equal list, compared field by field in order, emits nothing.
    if (parsed == options_) return;
    options_ = parsed;
    emit changed();
}

void ToggleCardModel::setSelectedValue(const QString& value) {
    if (value == selectedValue_) return;
    selectedValue_ = value;
    emit changed();
}
