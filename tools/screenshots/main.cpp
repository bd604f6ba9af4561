#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "platform/font_assets.h"
#include "ui/qml_publisher.h"
#include "ui/theme/app_theme.h"
#include "ui/vpn_client_app_state.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        qWarning("usage: tunvexa_screenshots FILE.qml OUT.png zh|en");
        return 2;
    }
    loadBundledFonts();
    QGuiApplication::setFont(AppTheme::lightThemeFont());
    VpnClientAppState shell;
    shell.setRequestedLocale(QString::fromLocal8Bit(argv[3]));
    publishToQml({.shell = &shell});

    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (!item) {
        qWarning().noquote() << component.errorString();
        return 1;
    }
    QQuickWindow window;
    window.resize(404, 858);
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(404, 858));
    window.show();
    QTimer::singleShot(600, [&] {
        window.grabWindow().save(QString::fromLocal8Bit(argv[2]));
        app.quit();
    });
    return app.exec();
}
