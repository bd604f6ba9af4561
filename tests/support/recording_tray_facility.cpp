/*
 * Stands in for the tray by storing every value it is given. Each operation first appends its name
 * to calls, so a call that then fails is still recorded. failInitialize and failMenuCalls make the
 * matching calls throw AppError before any stored state changes. find walks menu by entry texts,
 * and click runs the found entry's action the way a user's click would.
 */
#include "recording_tray_facility.h"

#include "core/app_error.h"

void RecordingTrayFacility::initialize(const QString& title_, const QString& iconAsset,
                                       const QString& tooltip_) {
    calls << "initialize";
    // Thrown before shown is set, so a failed initialize leaves shown false.
    if (failInitialize) throw AppError("no system tray is available on this desktop");
    shown = true;
    title = title_;
    icon = iconAsset;
    tooltip = tooltip_;
}

void RecordingTrayFacility::setContextMenu(const QList<TrayMenuItem>& items) {
    calls << "setContextMenu";
    // menusSet counts only the menus that were accepted.
    if (failMenuCalls) throw AppError("menu refused");
    menu = items;
    ++menusSet;
}

void RecordingTrayFacility::setToolTip(const QString& tooltip_) {
    calls << "setToolTip";
    if (failMenuCalls) throw AppError("tooltip refused");
    tooltip = tooltip_;
}

void RecordingTrayFacility::setIcon(const QString& iconAsset) {
    calls << "setIcon";
    if (failMenuCalls) throw AppError("icon refused");
    icon = iconAsset;
}

// Never fails, whatever the failure flags say.
void RecordingTrayFacility::popUpContextMenu() {
    calls << "popUpContextMenu";
    ++popUps;
}

void RecordingTrayFacility::destroy() {
    calls << "destroy";
    destroyed = true;
    shown = false;
}

// Each text picks the first entry at the current level that is not a separator and has exactly
// that text, then descends into its children; {"A", "B"} finds B among A's children. An empty path
// answers nullptr.
const TrayMenuItem* RecordingTrayFacility::find(const QStringList& path) const {
    const QList<TrayMenuItem>* level = &menu;
    const TrayMenuItem* found = nullptr;
    for (const QString& text : path) {
        found = nullptr;
        for (const TrayMenuItem& item : *level) {
            if (item.kind != TrayMenuItem::Kind::separator && item.text == text) {
                found = &item;
                break;
            }
        }
        if (!found) return nullptr;
        level = &found->children;
    }
    return found;
}

QStringList RecordingTrayFacility::textsOf(const QList<TrayMenuItem>& items) {
    QStringList texts;
    for (const TrayMenuItem& item : items)
        texts << (item.kind == TrayMenuItem::Kind::separator ? QStringLiteral("-") : item.text);
    return texts;
}

bool RecordingTrayFacility::click(const QStringList& path) const {
    const TrayMenuItem* item = find(path);
    // Entries that are disabled or have no action are refused, as a real menu would refuse them.
    if (!item || !item->enabled || !item->onClick) return false;
    item->onClick();
    return true;
}
