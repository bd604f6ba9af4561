/*
 * Supplies the English texts by overriding the base's pure texts, and takes appTitle and noValue
 * unchanged from the base. Each text is a fixed literal except connectFailed, resetIn and the two
 * notice bodies, which splice in their arguments. lookupAppLocalizations creates this table for
 * any code whose language part is "en".
 */
#pragma once

#include "l10n/app_localizations.h"

// The English texts of the window.
class AppLocalizationsEn final : public AppLocalizations {
public:
    using AppLocalizations::AppLocalizations;

    // This is the same code that lookupAppLocalizations maps to this class.
    QString localeName() const override { return "en"; }

    // Cancel is shared by the confirmation dialogs. Each dialog pairs it with its own action word,
    // such as clear or logout.
    QString cancel() const override { return "Cancel"; }

    // The tagline sits under the title on the login screen, above the email and password fields
    // that the entries below label.
    QString loginTagline() const override { return "Fast, private access to the whole internet"; }
    QString email() const override { return "Email"; }
    QString password() const override { return "Password"; }
    QString pleaseEnterEmail() const override { return "Please enter your email"; }
    QString pleaseEnterPassword() const override { return "Please enter your password"; }
    QString login() const override { return "Login"; }
    // This text ends in a single ellipsis character rather than the three dots the connect texts
    // use. The literal is read as UTF-8.
    QString signingIn() const override { return "Signing in to your account…"; }

    QString home() const override { return "Home"; }
    QString logs() const override { return "Logs"; }
    QString settings() const override { return "Settings"; }
    QString autoSelectNode() const override { return "Auto-select best node"; }
    QString selectServerFirst() const override { return "Please select a server first"; }

    // The button says Start and Stop, while the status line below it says Not connected and Safely
    // connected. powerConnecting and statusConnecting carry the same words.
    QString powerConnect() const override { return "Start"; }
    QString powerConnecting() const override { return "Connecting..."; }
    QString powerDisconnect() const override { return "Stop"; }
    QString powerDisconnecting() const override { return "Stopping..."; }
    QString statusNotConnected() const override { return "Not connected"; }
    QString statusConnecting() const override { return "Connecting..."; }
    QString statusConnected() const override { return "Safely connected"; }
    QString statusDisconnecting() const override { return "Disconnecting..."; }
    // The engine's reason is appended as given, so "timeout" gives "Could not connect: timeout".
    QString connectFailed(const QString& reason) const override { return "Could not connect: " + reason; }
    // These three words name the last health check's verdict and are shown beside the connected
    // time.
    QString healthStable() const override { return "Stable"; }
    QString healthSlow() const override { return "Slow"; }
    QString healthNotResponding() const override { return "Not responding"; }

    QString upload() const override { return "Upload"; }
    QString download() const override { return "Download"; }
    QString used() const override { return "Used"; }
    QString total() const override { return "Total"; }
    // The number of days is drawn between the prefix and the suffix, giving "Expires in 30 days".
    // The spaces at their inner ends keep the number apart from the words.
    QString expiresInPrefix() const override { return "Expires in "; }
    QString expiresInSuffix() const override { return " days"; }
    // Unlike the expiry line, the number here is built into one string, so resetIn(7) gives "Reset
    // in 7 days".
    QString resetIn(int days) const override { return "Reset in " + QString::number(days) + " days"; }

    QString chooseServer() const override { return "Choose Server"; }
    QString speedTestHint() const override { return "More accurate after disconnecting"; }
    QString speedTest() const override { return "Speed Test"; }
    QString testing() const override { return "Testing..."; }
    QString timeout() const override { return "Timeout"; }
    QString unavailable() const override { return "Unavailable"; }
    // This text is lowercase with no full stop because it follows unavailable as the reason a
    // server cannot be used.
    QString methodMissing() const override { return "the encryption method is missing"; }
    // These three words sit beside a server's TCP figure and report the outcome of a real request
    // made over the server's protocol.
    QString protocolPassed() const override { return "Protocol OK"; }
    QString protocolFailed() const override { return "Protocol failed"; }
    QString protocolTimedOut() const override { return "Protocol timed out"; }

    QString selectPackage() const override { return "Select Package"; }
    QString switchPackageHint() const override { return "Switching will disconnect VPN"; }
    QString close() const override { return "Close"; }

    // The title and hint shown together when the logs tab has nothing to list.
    QString logsEmpty() const override { return "Logs are empty"; }
    QString logsEmptyHint() const override {
        return "No connections have been made or logs have been cleared.";
    }
    QString logsCopied() const override { return "Logs copied"; }
    QString clearLogs() const override { return "Clear Logs"; }
    // The question behind clearLogs, answered with clear or cancel.
    QString clearLogsConfirm() const override {
        return "Are you sure you want to clear all logs? This action cannot be undone.";
    }
    QString clear() const override { return "Clear"; }

    QString language() const override { return "Language"; }
    QString chinese() const override { return "Chinese"; }
    QString english() const override { return "English"; }
    QString vpnMode() const override { return "VPN Mode"; }
    QString smartMode() const override { return "Smart Mode"; }
    QString smartModeHint() const override { return "Direct domestic, accelerate overseas"; }
    QString globalMode() const override { return "Global Mode"; }
    QString globalModeHint() const override { return "Route all traffic through VPN"; }
    QString startAtLogin() const override { return "Start at login"; }
    QString startAtLoginHint() const override { return "Starts in the tray when you log in"; }
    QString connectOnStart() const override { return "Connect on start"; }
    QString connectOnStartHint() const override { return "Connects to the last server once signed in"; }
    // The block option and its local-network exception come as pairs of a label and a one-line
    // hint, like every setting here.
    QString blockWhenTunnelDrops() const override { return "Block traffic when the tunnel drops"; }
    QString blockWhenTunnelDropsHint() const override {
        return "Nothing leaves outside the tunnel until you disconnect";
    }
    QString blockAllowsLocalNetwork() const override { return "Allow the local network"; }
    QString blockAllowsLocalNetworkHint() const override {
        return "Printers, shares and routers stay reachable";
    }
    QString checkHealth() const override { return "Check the connection's health"; }
    QString checkHealthHint() const override { return "Every 30 s a request goes through the server"; }
    QString testThroughProtocol() const override { return "Test servers through their protocol"; }
    QString testThroughProtocolHint() const override { return "The speed test also sends a real request"; }
    QString switchServerAutomatically() const override { return "Switch server automatically"; }
    QString switchServerAutomaticallyHint() const override {
        return "Leaves a server that stops passing traffic";
    }
    // This text heads the home tab's block banner, and the block notice also leads with it, with
    // noticeBlockedBody as the notice's body.
    QString trafficBlocked() const override { return "Traffic is blocked: the tunnel stopped"; }
    // The two actions offered under the block banner.
    QString blockedReconnect() const override { return "Reconnect"; }
    QString blockedDisconnect() const override { return "Disconnect"; }
    QString officialWebsite() const override { return "Official Website"; }
    // This is only the word. The base's versionLine appends " v" and the number, giving "Version
    // v1.0.3".
    QString version() const override { return "Version"; }
    QString logout() const override { return "Log out"; }
    QString logoutConfirm() const override {
        return "Are you sure you want to log out? You will need to sign in again.";
    }

    // The app name is written into this literal rather than taken from appTitle.
    QString trayShowWindow() const override { return "Show Tunvexa"; }
    QString trayConnect() const override { return "Connect VPN"; }
    QString trayDisconnect() const override { return "Disconnect VPN"; }
    QString traySelectServer() const override { return "Select Server"; }
    QString trayNoServers() const override { return "No servers"; }
    QString trayExit() const override { return "Exit"; }

    // The title paired with noticeDisconnectedBody.
    QString noticeDisconnected() const override { return "Connection lost"; }
    // An empty server name drops the "through" clause. A server named "A" gives "The tunnel
    // through A stopped unexpectedly. Connect again from the window or the tray."
    QString noticeDisconnectedBody(const QString& server) const override {
        if (server.isEmpty())
            return "The tunnel stopped unexpectedly. Connect again from the window or the tray.";
        return "The tunnel through " + server +
               " stopped unexpectedly. Connect again from the window or the tray.";
    }
    QString noticeBlockedBody() const override {
        return "Nothing leaves outside the tunnel until you reconnect or disconnect.";
    }
    QString noticeSwitched() const override { return "Server switched automatically"; }
    // The old and new server names are spliced in as given, so "A" and "B" give "A stopped passing
    // traffic. Now connected through B."
    QString noticeSwitchedBody(const QString& from, const QString& to) const override {
        return from + " stopped passing traffic. Now connected through " + to + ".";
    }
};
