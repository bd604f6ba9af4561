/*
 * Chinese texts for every string the window, tray and notices ask of AppLocalizations, each
 * returned as a fixed literal or built from its arguments. Constructors come from the base class,
 * and nothing here holds state, so any method may be called at any time. A few texts are assembled
 * from pieces, and those pieces carry their own spacing and punctuation.
 */
#pragma once

#include "l10n/app_localizations.h"

// The Chinese texts of the window.
class AppLocalizationsZh final : public AppLocalizations {
public:
    using AppLocalizations::AppLocalizations;

    // The code the language is identified by, in contrast to the display names returned by
    // chinese() and english().
    QString localeName() const override { return "zh"; }

    QString cancel() const override { return "取消"; }

    QString loginTagline() const override { return "安全、快速地连接世界"; }
    QString email() const override { return "邮箱"; }
    QString password() const override { return "密码"; }
    QString pleaseEnterEmail() const override { return "请输入邮箱"; }
    QString pleaseEnterPassword() const override { return "请输入密码"; }
    QString login() const override { return "登录"; }
    QString signingIn() const override { return "正在登录账户…"; }

    QString home() const override { return "首页"; }
    QString logs() const override { return "日志"; }
    QString settings() const override { return "设置"; }
    QString autoSelectNode() const override { return "自动选择最优节点"; }
    QString selectServerFirst() const override { return "请先选择服务器"; }

    // The button's "connecting" and "disconnecting" texts are the same literals as the status
    // line's, so changing one pair without the other makes the button and the status read
    // differently.
    QString powerConnect() const override { return "连接"; }
    QString powerConnecting() const override { return "连接中..."; }
    QString powerDisconnect() const override { return "断开"; }
    QString powerDisconnecting() const override { return "断开中..."; }
    QString statusNotConnected() const override { return "未连接"; }
    QString statusConnecting() const override { return "连接中..."; }
    QString statusConnected() const override { return "已安全连接"; }
    QString statusDisconnecting() const override { return "断开中..."; }
    // The reason is appended after a full-width colon with no space, as is usual in Chinese; an
    // empty reason leaves the colon at the end.
    QString connectFailed(const QString& reason) const override { return "连接失败：" + reason; }
    QString healthStable() const override { return "稳定"; }
    QString healthSlow() const override { return "较慢"; }
    QString healthNotResponding() const override { return "无响应"; }

    QString upload() const override { return "上传"; }
    QString download() const override { return "下载"; }
    QString used() const override { return "已用"; }
    QString total() const override { return "总流量"; }
    // The prefix ends and the suffix starts with a space, so the caller only has to put the day
    // count between them, for example prefix + "12" + suffix.
    QString expiresInPrefix() const override { return "距离到期还有 "; }
    QString expiresInSuffix() const override { return " 天"; }
    // The day count comes first and is written as a plain integer; a negative or zero value is
    // printed as it is.
    QString resetIn(int days) const override { return QString::number(days) + " 天后重置"; }

    QString chooseServer() const override { return "选择服务器"; }
    QString speedTestHint() const override { return "断开连接后测速更准"; }
    QString speedTest() const override { return "测速"; }
    QString testing() const override { return "测速中..."; }
    QString timeout() const override { return "超时"; }
    QString unavailable() const override { return "不可用"; }
    QString methodMissing() const override { return "缺少加密方式"; }
    QString protocolPassed() const override { return "协议正常"; }
    QString protocolFailed() const override { return "协议失败"; }
    QString protocolTimedOut() const override { return "协议超时"; }

    QString selectPackage() const override { return "选择套餐"; }
    QString switchPackageHint() const override { return "切换套餐会断开连接"; }
    QString close() const override { return "关闭"; }

    QString logsEmpty() const override { return "暂无日志"; }
    QString logsEmptyHint() const override { return "还没有连接记录，或日志已被清除。"; }
    QString logsCopied() const override { return "日志已复制"; }
    QString clearLogs() const override { return "清除日志"; }
    QString clearLogsConfirm() const override { return "确定要清除所有日志吗？此操作无法撤销。"; }
    QString clear() const override { return "清除"; }

    QString language() const override { return "语言"; }
    QString chinese() const override { return "中文"; }
    QString english() const override { return "英文"; }
    QString vpnMode() const override { return "VPN 模式"; }
    QString smartMode() const override { return "智能模式"; }
    QString smartModeHint() const override { return "国内直连，国外加速"; }
    QString globalMode() const override { return "全局模式"; }
    QString globalModeHint() const override { return "所有流量走 VPN"; }
    QString startAtLogin() const override { return "登录时启动"; }
    QString startAtLoginHint() const override { return "登录系统后在托盘中启动"; }
    QString connectOnStart() const override { return "启动时自动连接"; }
    QString connectOnStartHint() const override { return "登录后连接上次使用的服务器"; }
    QString blockWhenTunnelDrops() const override { return "隧道中断时阻止流量"; }
    QString blockWhenTunnelDropsHint() const override { return "断开连接前，流量不会绕过隧道发出"; }
    QString blockAllowsLocalNetwork() const override { return "允许访问局域网"; }
    QString blockAllowsLocalNetworkHint() const override { return "打印机、共享和路由器仍可访问"; }
    QString checkHealth() const override { return "检查连接状况"; }
    // The interval in this hint is plain text, and nothing here ties it to the interval the health
    // check actually uses.
    QString checkHealthHint() const override { return "每 30 秒通过服务器发送一次请求"; }
    QString testThroughProtocol() const override { return "按协议测试服务器"; }
    QString testThroughProtocolHint() const override { return "测速时同时发送真实请求"; }
    QString switchServerAutomatically() const override { return "自动切换服务器"; }
    QString switchServerAutomaticallyHint() const override { return "服务器无法通行时换到可用的服务器"; }
    QString trafficBlocked() const override { return "流量已阻止：隧道已停止"; }
    QString blockedReconnect() const override { return "重新连接"; }
    QString blockedDisconnect() const override { return "断开连接"; }
    QString officialWebsite() const override { return "官方网站"; }
    QString version() const override { return "版本"; }
    QString logout() const override { return "退出登录"; }
    QString logoutConfirm() const override { return "确定要退出当前账号吗？退出后需要重新登录。"; }

    // The window name appears in this literal, so renaming the application means editing it here
    // too.
    QString trayShowWindow() const override { return "显示 Tunvexa"; }
    QString trayConnect() const override { return "连接 VPN"; }
    QString trayDisconnect() const override { return "断开 VPN"; }
    QString traySelectServer() const override { return "选择服务器"; }
    QString trayNoServers() const override { return "暂无服务器"; }
    QString trayExit() const override { return "退出"; }

    QString noticeDisconnected() const override { return "连接已中断"; }
    QString noticeDisconnectedBody(const QString& server) const override {
        // Without a server name the sentence drops the "via server" clause instead of showing an
        // empty name.
        if (server.isEmpty()) return "隧道意外停止。可在窗口或托盘中重新连接。";
        return "经 " + server + " 的隧道意外停止。可在窗口或托盘中重新连接。";
    }
    QString noticeBlockedBody() const override { return "重新连接或断开连接之前，流量不会绕过隧道发出。"; }
    QString noticeSwitched() const override { return "已自动切换服务器"; }
    QString noticeSwitchedBody(const QString& from, const QString& to) const override {
        // Both names are inserted as given; this text has no separate branch for an empty name.
        return from + " 无法通行，已改为经 " + to + " 连接。";
    }
};
