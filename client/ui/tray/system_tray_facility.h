/*
 * Implements the tray facility with a QSystemTrayIcon and a QMenu. initialize must run before
 * setContextMenu, setToolTip or setIcon, which raise AppError otherwise. destroy hides the icon
 * and frees both.
 */
#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

#include "tray/tray_facility.h"

// The tray facility of the desktop: QSystemTrayIcon with a QMenu as its context menu.
class SystemTrayFacility final : public TrayFacility {
    Q_OBJECT
public:
    explicit SystemTrayFacility(QObject* parent = nullptr);
    ~SystemTrayFacility() override;

    void initialize(const QString& title, const QString& iconAsset, const QString& tooltip) override;
    void setContextMenu(const QList<TrayMenuItem>& items) override;
    void setToolTip(const QString& tooltip) override;
    void setIcon(const QString& iconAsset) override;
    void popUpContextMenu() override;
    void destroy() override;

private:
    static QIcon _iconFor(const QString& iconAsset);
    static void _fill(QMenu* menu, const QList<TrayMenuItem>& items);

    std::unique_ptr<QSystemTrayIcon> icon_;
    // Owned here, since the icon does not own the menu it shows; a replaced menu is deleted later.
    std::unique_ptr<QMenu> menu_;
};
