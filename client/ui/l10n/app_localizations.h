#pragma once

#include <QtQml/qqmlregistration.h>
#include <QLocale>
#include <QObject>
#include <QString>
#include <memory>

// The interface texts of the window in one language. Every screen reads its texts from the table of the
// current language, so a language switch is a swap of the table and every binding follows at once.
// Entries are grouped by the screen that shows them; entries shared by several screens come first.
class AppLocalizations : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shell publishes the table of the current language")

    Q_PROPERTY(QString localeName READ localeName CONSTANT)

    // Shared
    Q_PROPERTY(QString appTitle READ appTitle CONSTANT)
    Q_PROPERTY(QString cancel READ cancel CONSTANT)
    Q_PROPERTY(QString noValue READ noValue CONSTANT)

    // Login screen
    Q_PROPERTY(QString loginTagline READ loginTagline CONSTANT)
    // Shown in place of the login form while start-up signs in with the stored credentials.
    Q_PROPERTY(QString signingIn READ signingIn CONSTANT)
    Q_PROPERTY(QString email READ email CONSTANT)
    Q_PROPERTY(QString password READ password CONSTANT)
    Q_PROPERTY(QString pleaseEnterEmail READ pleaseEnterEmail CONSTANT)
    Q_PROPERTY(QString pleaseEnterPassword READ pleaseEnterPassword CONSTANT)
    Q_PROPERTY(QString login READ login CONSTANT)

    // Main tab screen and home tab
    Q_PROPERTY(QString home READ home CONSTANT)
    Q_PROPERTY(QString logs READ logs CONSTANT)
    Q_PROPERTY(QString settings READ settings CONSTANT)
    Q_PROPERTY(QString autoSelectNode READ autoSelectNode CONSTANT)
    Q_PROPERTY(QString selectServerFirst READ selectServerFirst CONSTANT)

    // Connect button
    Q_PROPERTY(QString powerConnect READ powerConnect CONSTANT)
    Q_PROPERTY(QString powerConnecting READ powerConnecting CONSTANT)
    Q_PROPERTY(QString powerDisconnect READ powerDisconnect CONSTANT)
    Q_PROPERTY(QString powerDisconnecting READ powerDisconnecting CONSTANT)
    Q_PROPERTY(QString statusNotConnected READ statusNotConnected CONSTANT)
    Q_PROPERTY(QString statusConnecting READ statusConnecting CONSTANT)
    Q_PROPERTY(QString statusConnected READ statusConnected CONSTANT)
    Q_PROPERTY(QString statusDisconnecting READ statusDisconnecting CONSTANT)

    // Traffic and quota cards
    Q_PROPERTY(QString upload READ upload CONSTANT)
    Q_PROPERTY(QString download READ download CONSTANT)
    Q_PROPERTY(QString used READ used CONSTANT)
    Q_PROPERTY(QString total READ total CONSTANT)
    Q_PROPERTY(QString expiresInPrefix READ expiresInPrefix CONSTANT)
    Q_PROPERTY(QString expiresInSuffix READ expiresInSuffix CONSTANT)

    // Server selection sheet
    Q_PROPERTY(QString chooseServer READ chooseServer CONSTANT)
    Q_PROPERTY(QString speedTestHint READ speedTestHint CONSTANT)
    Q_PROPERTY(QString speedTest READ speedTest CONSTANT)
    Q_PROPERTY(QString testing READ testing CONSTANT)
    Q_PROPERTY(QString timeout READ timeout CONSTANT)
    // Leads the reason a server cannot be used, in place of its latency.
    Q_PROPERTY(QString unavailable READ unavailable CONSTANT)
    // The reason for a shadowsocks server whose document names no method.
    Q_PROPERTY(QString methodMissing READ methodMissing CONSTANT)
    // Beside a server's TCP figure: whether a real request got through it over its own protocol.
    Q_PROPERTY(QString protocolPassed READ protocolPassed CONSTANT)
    Q_PROPERTY(QString protocolFailed READ protocolFailed CONSTANT)
    Q_PROPERTY(QString protocolTimedOut READ protocolTimedOut CONSTANT)

    // Package sheet and announcements
    Q_PROPERTY(QString selectPackage READ selectPackage CONSTANT)
    Q_PROPERTY(QString switchPackageHint READ switchPackageHint CONSTANT)
    Q_PROPERTY(QString close READ close CONSTANT)

    // Logs tab
    Q_PROPERTY(QString logsEmpty READ logsEmpty CONSTANT)
    Q_PROPERTY(QString logsEmptyHint READ logsEmptyHint CONSTANT)
    Q_PROPERTY(QString logsCopied READ logsCopied CONSTANT)
    Q_PROPERTY(QString clearLogs READ clearLogs CONSTANT)
    Q_PROPERTY(QString clearLogsConfirm READ clearLogsConfirm CONSTANT)
    Q_PROPERTY(QString clear READ clear CONSTANT)

    // Settings tab
    Q_PROPERTY(QString language READ language CONSTANT)
    Q_PROPERTY(QString chinese READ chinese CONSTANT)
    Q_PROPERTY(QString english READ english CONSTANT)
    Q_PROPERTY(QString vpnMode READ vpnMode CONSTANT)
    Q_PROPERTY(QString smartMode READ smartMode CONSTANT)
    Q_PROPERTY(QString smartModeHint READ smartModeHint CONSTANT)
    Q_PROPERTY(QString globalMode READ globalMode CONSTANT)
    Q_PROPERTY(QString globalModeHint READ globalModeHint CONSTANT)
    Q_PROPERTY(QString startAtLogin READ startAtLogin CONSTANT)
    Q_PROPERTY(QString startAtLoginHint READ startAtLoginHint CONSTANT)
    Q_PROPERTY(QString connectOnStart READ connectOnStart CONSTANT)
    Q_PROPERTY(QString connectOnStartHint READ connectOnStartHint CONSTANT)
    Q_PROPERTY(QString blockWhenTunnelDrops READ blockWhenTunnelDrops CONSTANT)
    Q_PROPERTY(QString blockWhenTunnelDropsHint READ blockWhenTunnelDropsHint CONSTANT)
    Q_PROPERTY(QString blockAllowsLocalNetwork READ blockAllowsLocalNetwork CONSTANT)
    Q_PROPERTY(QString blockAllowsLocalNetworkHint READ blockAllowsLocalNetworkHint CONSTANT)
    Q_PROPERTY(QString checkHealth READ checkHealth CONSTANT)
    Q_PROPERTY(QString checkHealthHint READ checkHealthHint CONSTANT)
    Q_PROPERTY(QString testThroughProtocol READ testThroughProtocol CONSTANT)
    Q_PROPERTY(QString testThroughProtocolHint READ testThroughProtocolHint CONSTANT)
    Q_PROPERTY(QString switchServerAutomatically READ switchServerAutomatically CONSTANT)
    Q_PROPERTY(QString switchServerAutomaticallyHint READ switchServerAutomaticallyHint CONSTANT)
    Q_PROPERTY(QString trafficBlocked READ trafficBlocked CONSTANT)
    Q_PROPERTY(QString blockedReconnect READ blockedReconnect CONSTANT)
    Q_PROPERTY(QString blockedDisconnect READ blockedDisconnect CONSTANT)
    Q_PROPERTY(QString officialWebsite READ officialWebsite CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString logout READ logout CONSTANT)
    Q_PROPERTY(QString logoutConfirm READ logoutConfirm CONSTANT)

public:
    using QObject::QObject;

    // "en" or "zh".
    virtual QString localeName() const = 0;

    virtual QString appTitle() const { return QStringLiteral("Tunvexa"); }
    virtual QString cancel() const = 0;
    virtual QString noValue() const { return QStringLiteral("--"); }

    virtual QString loginTagline() const = 0;
    virtual QString signingIn() const = 0;
    virtual QString email() const = 0;
    virtual QString password() const = 0;
    virtual QString pleaseEnterEmail() const = 0;
    virtual QString pleaseEnterPassword() const = 0;
    virtual QString login() const = 0;

    virtual QString home() const = 0;
    virtual QString logs() const = 0;
    virtual QString settings() const = 0;
    virtual QString autoSelectNode() const = 0;
    virtual QString selectServerFirst() const = 0;

    virtual QString powerConnect() const = 0;
    virtual QString powerConnecting() const = 0;
    virtual QString powerDisconnect() const = 0;
    virtual QString powerDisconnecting() const = 0;
    virtual QString statusNotConnected() const = 0;
    virtual QString statusConnecting() const = 0;
    virtual QString statusConnected() const = 0;
    virtual QString statusDisconnecting() const = 0;
    // The line under the connect button after a failed connect; `reason` is the engine's, in English.
    virtual QString connectFailed(const QString& reason) const = 0;
    // The health of the connection beside the connected time: the word for the last check's verdict.
    virtual QString healthStable() const = 0;
    virtual QString healthSlow() const = 0;
    virtual QString healthNotResponding() const = 0;

    virtual QString upload() const = 0;
    virtual QString download() const = 0;
    virtual QString used() const = 0;
    virtual QString total() const = 0;
    // The expiry line is the prefix, the number of days (drawn on its own) and the suffix.
    virtual QString expiresInPrefix() const = 0;
    virtual QString expiresInSuffix() const = 0;
    // The traffic reset line for a number of whole days.
    Q_INVOKABLE virtual QString resetIn(int days) const = 0;

    virtual QString chooseServer() const = 0;
    virtual QString speedTestHint() const = 0;
    virtual QString speedTest() const = 0;
    virtual QString testing() const = 0;
    virtual QString timeout() const = 0;
    virtual QString unavailable() const = 0;
    virtual QString methodMissing() const = 0;
    virtual QString protocolPassed() const = 0;
    virtual QString protocolFailed() const = 0;
    virtual QString protocolTimedOut() const = 0;

    virtual QString selectPackage() const = 0;
    virtual QString switchPackageHint() const = 0;
    virtual QString close() const = 0;

    virtual QString logsEmpty() const = 0;
    virtual QString logsEmptyHint() const = 0;
    virtual QString logsCopied() const = 0;
    virtual QString clearLogs() const = 0;
    virtual QString clearLogsConfirm() const = 0;
    virtual QString clear() const = 0;

    virtual QString language() const = 0;
    virtual QString chinese() const = 0;
    virtual QString english() const = 0;
    virtual QString vpnMode() const = 0;
    virtual QString smartMode() const = 0;
    virtual QString smartModeHint() const = 0;
    virtual QString globalMode() const = 0;
    virtual QString globalModeHint() const = 0;
    virtual QString startAtLogin() const = 0;
    virtual QString startAtLoginHint() const = 0;
    virtual QString connectOnStart() const = 0;
    virtual QString connectOnStartHint() const = 0;
    virtual QString blockWhenTunnelDrops() const = 0;
    virtual QString blockWhenTunnelDropsHint() const = 0;
    virtual QString blockAllowsLocalNetwork() const = 0;
    virtual QString blockAllowsLocalNetworkHint() const = 0;
    virtual QString checkHealth() const = 0;
    virtual QString checkHealthHint() const = 0;
    virtual QString testThroughProtocol() const = 0;
    virtual QString testThroughProtocolHint() const = 0;
    virtual QString switchServerAutomatically() const = 0;
    virtual QString switchServerAutomaticallyHint() const = 0;
    virtual QString trafficBlocked() const = 0;
    virtual QString blockedReconnect() const = 0;
    virtual QString blockedDisconnect() const = 0;
    virtual QString officialWebsite() const = 0;
    virtual QString version() const = 0;
    // The version line: "Version v1.0.3" / "版本 v1.0.3".
    Q_INVOKABLE QString versionLine(const QString& number) const { return version() + " v" + number; }
    virtual QString logout() const = 0;
    virtual QString logoutConfirm() const = 0;

    // Tray menu: read by the tray service alone, which also uses the entries of the screens above where
    // it shows the same words.
    virtual QString trayShowWindow() const = 0;
    virtual QString trayConnect() const = 0;
    virtual QString trayDisconnect() const = 0;
    virtual QString traySelectServer() const = 0;
    virtual QString trayNoServers() const = 0;
    virtual QString trayExit() const = 0;

    // Desktop notifications: read by the connection notifications alone. The traffic block's notice
    // leads with `trafficBlocked`, as the home tab does.
    virtual QString noticeDisconnected() const = 0;
    // `server`: the name of the server the tunnel went through; may be empty.
    virtual QString noticeDisconnectedBody(const QString& server) const = 0;
    virtual QString noticeBlockedBody() const = 0;
    virtual QString noticeSwitched() const = 0;
    virtual QString noticeSwitchedBody(const QString& from, const QString& to) const = 0;
};

// The language part of a locale code: "zh_Hans_CN", "zh-CN" and "zh" all give "zh".
QString localeLanguage(const QString& code);

// The table for a locale, chosen by its language code alone ("en" or "zh"; country and script are
// ignored). Any other language raises AppError with the message that names the locale.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale);

// The same choice for a bare language code such as the settings store holds.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& languageCode);
