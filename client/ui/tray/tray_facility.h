#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

// One entry of the tray's context menu: a label (text, enabled, optional click action), a separator, or a
// submenu (text, enabled, children).
struct TrayMenuItem {
    enum class Kind { label, separator, submenu };

    Kind kind = Kind::label;
    QString text;
    bool enabled = true;
    std::function<void()> onClick;
    QList<TrayMenuItem> children;

    static TrayMenuItem label(const QString& text, bool enabled, std::function<void()> onClick = {}) {
        return {Kind::label, text, enabled, std::move(onClick), {}};
    }
    static TrayMenuItem separator() { return {Kind::separator, {}, true, {}, {}}; }
    static TrayMenuItem submenu(const QString& text, bool enabled, QList<TrayMenuItem> children) {
        return {Kind::submenu, text, enabled, {}, std::move(children)};
    }
};

// The tray-icon facility: one icon in the system tray with a tooltip and a context menu. Icons are named
// by their asset key ("assets/tray/icon.png"). Failing operations raise AppError.
class TrayFacility : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Shows the icon. Raises when the desktop has no system tray.
    virtual void initialize(const QString& title, const QString& iconAsset, const QString& tooltip) = 0;
    virtual void setContextMenu(const QList<TrayMenuItem>& items) = 0;
    virtual void setToolTip(const QString& tooltip) = 0;
    virtual void setIcon(const QString& iconAsset) = 0;
    virtual void popUpContextMenu() = 0;
    // Removes the icon from the tray.
    virtual void destroy() = 0;

signals:
    // "click" or "right-click".
    void trayEvent(const QString& name);
};
