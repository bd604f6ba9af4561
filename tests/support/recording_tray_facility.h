#pragma once

#include <QStringList>

#include "tray/tray_facility.h"

// A tray facility that keeps what it was told instead of showing it, for tests of the tray service.
// It can be told to fail, and lets a test click menu entries and the icon.
class RecordingTrayFacility final : public TrayFacility {
    Q_OBJECT
public:
    using TrayFacility::TrayFacility;

    void initialize(const QString& title, const QString& iconAsset, const QString& tooltip) override;
    void setContextMenu(const QList<TrayMenuItem>& items) override;
    void setToolTip(const QString& tooltip) override;
    void setIcon(const QString& iconAsset) override;
    void popUpContextMenu() override;
    void destroy() override;

    // What the facility saw.
    bool shown = false;
    bool destroyed = false;
    QString title;
    QString icon;
    QString tooltip;
    QList<TrayMenuItem> menu;
    int menusSet = 0;
    int popUps = 0;
    // Every call in order, by operation name ("initialize", "setContextMenu", ...).
    QStringList calls;

    // Failures to simulate.
    bool failInitialize = false;
    bool failMenuCalls = false;

    // The entry reached by following texts from the top level, e.g. {"Select Server", "  Tokyo"};
    // nullptr when there is none.
    const TrayMenuItem* find(const QStringList& path) const;
    // Top-level texts; separators show as "-".
    QStringList texts() const { return textsOf(menu); }
    static QStringList textsOf(const QList<TrayMenuItem>& items);
    // Runs the click action of the entry at `path`; fails the test-visible way (returns false) when the
    // entry is missing, disabled or has no action.
    bool click(const QStringList& path) const;
    void sendEvent(const QString& name) { emit trayEvent(name); }
};
