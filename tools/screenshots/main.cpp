// Renders the window into PNG files, one per scene and language, so the screens can be looked at:
//   tunvexa_screenshots OUTPUT_DIR
// The window is drawn by the platform Qt is given: "offscreen" by default (software drawing, without
// shadows), or a real one such as "xcb" under xvfb-run to see the shadows and glows as well.
// Scenes: the login screen, the login screen with the session's error, and the home tab in each of the
// four connection states. The home tab is fed by real services with one node selected; the quota card,
// the connect button and the traffic card are then given the figures of a busy account, since no
// account server and no tunnel run here.
#include <QtQml/qqmlextensionplugin.h>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include "account/app_config.h"
#include "account/auth_service.h"
#include "core/deliverable_settings.h"
#include "images/image_providers.h"
#include "l10n/app_localizations.h"
#include "logs/log_service.h"
#include "nodes/subscription_service.h"
#include "platform/font_assets.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "shell/qml_services.h"
#include "shell/vpn_client_app_state.h"
#include "theme/app_theme.h"
#include "tunnel/connection_controller.h"
#include "tunnel/privileged/privileged_channel.h"
#include "tunnel/tunnel_health_monitor.h"
#include "tunnel/vpn_service.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

namespace {

// Lets the scene settle: layout, image loading and the 400 ms state animation of the connect button.
void settle(int ms = 700) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

ServerNode sampleNode() {
    ServerNode node;
    node.name = "JP Tokyo 01";
    node.nameZh = QStringLiteral("日本 东京 01");
    node.nameEn = QStringLiteral("Japan Tokyo 01");
    node.flag = "JP";
    node.host = "127.0.0.1";
    node.port = 9;
    node.protocol = ProxyProtocol::trojan;
    node.password = "screenshot";
    return node;
}

class Shooter {
public:
    Shooter(QQmlEngine& engine, QString outputDir) : engine_(engine), outputDir_(std::move(outputDir)) {
        window_.resize(404, 858);
        window_.setColor(AppTheme::background());
        window_.show();
    }

    // Shows a fresh instance of `qml` (an import line and one object) filling the window.
    QQuickItem* show(const QByteArray& qml) {
        delete item_;
        QQmlComponent component(&engine_);
        component.setData(qml, QUrl("qrc:/screenshots/scene.qml"));
        item_ = qobject_cast<QQuickItem*>(component.create());
        if (!item_) qFatal("%s", qPrintable(component.errorString()));
        item_->setParentItem(window_.contentItem());
        item_->setSize(QSizeF(404, 858));
        return item_;
    }

    QQuickItem* find(const char* objectName) const {
        auto* found = item_->findChild<QQuickItem*>(QString::fromLatin1(objectName));
        if (!found) qFatal("no item %s in the scene", objectName);
        return found;
    }

    void grab(const QString& name) {
        settle();
        const QString path = outputDir_ + "/" + name + ".png";
        if (!window_.grabWindow().save(path)) qFatal("cannot write %s", qPrintable(path));
        qInfo().noquote() << path;
    }

private:
    QQmlEngine& engine_;
    QString outputDir_;
    QQuickWindow window_;
    QQuickItem* item_ = nullptr;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        qWarning("usage: tunvexa_screenshots OUTPUT_DIR");
        return 2;
    }
    const QString outputDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outputDir);

    // Everything the services store goes to a directory of its own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    DeliverableSettings::load();
    loadBundledFonts();
    QGuiApplication::setFont(AppTheme::lightThemeFont());

    PreferenceStore prefs(home.filePath("preferences.ini"));
    SettingsService settings(prefs);
    QCoro::waitFor(settings.initialize());
    AuthService auth(prefs);
    SubscriptionService subscription(prefs);
    const auto channel = makePrivilegedChannel(DeliverableSettings::current());
    VpnService vpn(*channel);
    LogService log;
    VpnClientAppState shell;
    shell.followLocaleOf(settings);
    ConnectionController controller(auth, settings, subscription, vpn);
    TunnelHealthMonitor health(vpn, settings, controller);

    subscription.setNodes({sampleNode()});
    subscription.selectNode(subscription.nodes().first());

    QQmlEngine engine;
    QmlServices{.shell = &shell,
                .settings = &settings,
                .auth = &auth,
                .vpn = &vpn,
                .subscription = &subscription,
                .log = &log,
                .controller = &controller,
                .health = &health}
        .provideTo(engine);
    addImageProviders(engine);
    Shooter shooter(engine, outputDir);

    // A port nothing listens on: the login fails the way a network failure does.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = closed.serverPort();
    closed.close();
    AppConfig::setApiBaseUrl(QString("http://127.0.0.1:%1").arg(closedPort));

    static const char* kStates[] = {"disconnected", "connecting", "connected", "disconnecting"};
    for (const QString& language : {QStringLiteral("zh"), QStringLiteral("en")}) {
        QCoro::waitFor(settings.setLocale(language));

        shooter.show("import Tunvexa\nVpnClientApp {}");
        shooter.grab("login-" + language);
        QCoro::waitFor(auth.login("user@tunvexa.example", "password"));
        shooter.find("emailField")->setProperty("text", "user@tunvexa.example");
        shooter.find("passwordField")->setProperty("text", "password");
        shooter.grab("login-error-" + language);

        shooter.show("import Tunvexa\nMainTabScreen {}");
        shooter.grab("home-empty-" + language);
        for (int state = 0; state < 4; ++state) {
            shooter.show("import Tunvexa\nMainTabScreen {}");
            QQuickItem* quota = shooter.find("quotaCard");
            const auto l10n = lookupAppLocalizations(language);
            quota->setProperty("packageName", "Premium 200G");
            quota->setProperty("progress", 0.37);
            quota->setProperty("usedText", l10n->used() + " 74.00 GB");
            quota->setProperty("totalText", l10n->total() + " 200.00 GB");
            quota->setProperty("resetText", l10n->resetIn(12));
            quota->setProperty("daysLeft", 45);
            QQuickItem* button = shooter.find("powerButton");
            button->setProperty("connectionState", state);
            button->setProperty("durationMs", state == 2 ? 3723000.0 : 0.0);
            QQuickItem* traffic = shooter.find("trafficCard");
            traffic->setProperty("isConnected", state == 2);
            traffic->setProperty("uploadText", state == 2 ? "86 kb/s" : "0.00 mb/s");
            traffic->setProperty("downloadText", state == 2 ? "1.25 mb/s" : "0.00 mb/s");
            shooter.grab(QString("home-%1-%2").arg(kStates[state], language));
        }
    }
    return 0;
}
