#include "tray/system_tray_facility.h"

#include <QCursor>
#include <QPainter>

#include "core/app_error.h"

SystemTrayFacility::SystemTrayFacility(QObject* parent) : TrayFacility(parent) {}

SystemTrayFacility::~SystemTrayFacility() = default;

void SystemTrayFacility::initialize(const QString& title, const QString& iconAsset, const QString& tooltip) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        throw AppError("no system tray is available on this desktop");
    // A system tray shows the icon alone: there is no place for a title beside it.
    Q_UNUSED(title);
    icon_ = std::make_unique<QSystemTrayIcon>(_iconFor(iconAsset));
    icon_->setToolTip(tooltip);
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) emit trayEvent("click");
        if (reason == QSystemTrayIcon::Context) emit trayEvent("right-click");
    });
    icon_->show();
}

void SystemTrayFacility::setContextMenu(const QList<TrayMenuItem>& items) {
    if (!icon_) throw AppError("the tray icon is not shown");
    auto menu = std::make_unique<QMenu>();
    _fill(menu.get(), items);
    icon_->setContextMenu(menu.get());
    // The previous menu may be the one the user has open: it goes once its signals have been delivered.
    if (menu_) menu_.release()->deleteLater();
    menu_ = std::move(menu);
}

void SystemTrayFacility::setToolTip(const QString& tooltip) {
    if (!icon_) throw AppError("the tray icon is not shown");
    icon_->setToolTip(tooltip);
}

void SystemTrayFacility::setIcon(const QString& iconAsset) {
    if (!icon_) throw AppError("the tray icon is not shown");
    icon_->setIcon(_iconFor(iconAsset));
}

void SystemTrayFacility::popUpContextMenu() {
    // Where the platform opens the context menu by itself, it is already showing.
    if (menu_ && !menu_->isVisible()) menu_->popup(QCursor::pos());
}

void SystemTrayFacility::destroy() {
    if (icon_) icon_->hide();
    icon_.reset();
    menu_.reset();
}

QIcon SystemTrayFacility::_iconFor(const QString& iconAsset) {
    QIcon icon(":/" + iconAsset);
    if (!icon.pixmap(32).isNull()) return icon;
    // Without the picture the tray still needs something to click on.
    QPixmap dot(32, 32);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor::fromRgba(0xFF369BD7));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 24, 24);
    return QIcon(dot);
}

void SystemTrayFacility::_fill(QMenu* menu, const QList<TrayMenuItem>& items) {
    for (const TrayMenuItem& item : items) {
        switch (item.kind) {
            case TrayMenuItem::Kind::separator:
                menu->addSeparator();
                break;
            case TrayMenuItem::Kind::label: {
                QAction* action = menu->addAction(item.text);
                action->setEnabled(item.enabled);
                if (item.onClick) QObject::connect(action, &QAction::triggered, menu, item.onClick);
                break;
            }
            case TrayMenuItem::Kind::submenu: {
                QMenu* child = menu->addMenu(item.text);
                child->setEnabled(item.enabled);
                _fill(child, item.children);
                break;
            }
        }
    }
}
