import QtQuick
import QtTest
import Tunvexa

Item {
    id: root
    width: 404
    height: 802

    Component {
        id: tabComponent
        SettingsTab {
            anchors.fill: parent
        }
    }

    Component {
        id: switchComponent
        SwitchRow {
            width: 360
            title: "A setting"
        }
    }

    SignalSpy {
        id: closings
        signalName: "closed"
    }

    TestCase {
        name: "SettingsTab"
        when: windowShown

        property var tab

        function init() {
            QmlTestHarness.setLocale("zh")
            closings.clear()
            tab = createTemporaryObject(tabComponent, root)
        }

        function text(name) { return findChild(tab, name).text }
        function segment(card, value) { return findChild(findChild(tab, card), "toggleSegment_" + value) }
        function segmentLabel(card, value) { return segment(card, value).children[0].text }
        function isFilled(card, value) { return Qt.colorEqual(segment(card, value).color, AppTheme.brand) }
        // Like a user, the tests scroll down to the rows below the cards that fill the tab's height.
        function scrollToEnd() {
            const scroller = findChild(tab, "settingsScroller")
            scroller.contentY = Math.max(0, scroller.contentHeight - scroller.height)
        }
        function openLogoutDialog() {
            scrollToEnd()
            mouseClick(findChild(tab, "logoutArea"))
            const dialog = findChild(tab, "logoutDialog")
            verify(dialog)
            closings.target = dialog
            tryCompare(dialog, "opened", true)
            return dialog
        }

        function test_textsInBothLanguages_data() {
            return [
                { tag: "zh", locale: "zh", title: "设置", language: "语言", chinese: "中文", english: "英文",
                  mode: "VPN 模式", smart: "智能模式", global: "全局模式", smartHint: "国内直连，国外加速",
                  globalHint: "所有流量走 VPN", startAtLogin: "登录时启动", startAtLoginHint: "登录系统后在托盘中启动",
                  connectOnStart: "启动时自动连接", connectOnStartHint: "登录后连接上次使用的服务器",
                  website: "官方网站", version: "版本 v1.0.3", logout: "退出登录" },
                { tag: "en", locale: "en", title: "Settings", language: "Language", chinese: "Chinese",
                  english: "English", mode: "VPN Mode", smart: "Smart Mode", global: "Global Mode",
                  smartHint: "Direct domestic, accelerate overseas", globalHint: "Route all traffic through VPN",
                  startAtLogin: "Start at login", startAtLoginHint: "Starts in the tray when you log in",
                  connectOnStart: "Connect on start", connectOnStartHint: "Connects to the last server once signed in",
                  website: "Official Website", version: "Version v1.0.3", logout: "Log out" }
            ]
        }
        function test_textsInBothLanguages(data) {
            QmlTestHarness.setLocale(data.locale)
            compare(text("settingsTitle"), data.title)
            compare(findChild(findChild(tab, "languageCard"), "toggleTitle").text, data.language)
            compare(segmentLabel("languageCard", "zh"), data.chinese)
            compare(segmentLabel("languageCard", "en"), data.english)
            compare(findChild(findChild(tab, "modeCard"), "toggleTitle").text, data.mode)
            compare(segmentLabel("modeCard", "smart"), data.smart)
            compare(segmentLabel("modeCard", "global"), data.global)
            compare(findChild(findChild(tab, "modeCard"), "toggleSubtitle_smart").text, data.smartHint)
            compare(findChild(findChild(tab, "modeCard"), "toggleSubtitle_global").text, data.globalHint)
            // The language card has no subtitles, so no row of them.
            compare(findChild(findChild(tab, "languageCard"), "toggleSubtitle_zh"), null)
            compare(findChild(findChild(tab, "startAtLoginRow"), "switchTitle").text, data.startAtLogin)
            compare(findChild(findChild(tab, "startAtLoginRow"), "switchHint").text, data.startAtLoginHint)
            compare(findChild(findChild(tab, "connectOnStartRow"), "switchTitle").text, data.connectOnStart)
            compare(findChild(findChild(tab, "connectOnStartRow"), "switchHint").text, data.connectOnStartHint)
            compare(text("websiteTitle"), data.website)
            compare(text("websiteLabel"), "www.tunvexa.example")
            compare(text("versionLine"), data.version)
            compare(text("logoutLabel"), data.logout)
        }

        function test_userCardShowsTheSignedInAddress() {
            QmlTestHarness.signOut()
            compare(text("userEmail"), "--")
            verify(QmlTestHarness.signIn(1))
            compare(text("userEmail"), "reader@tunvexa.example")
            QmlTestHarness.signOut()
            compare(text("userEmail"), "--")
        }

        function test_choosingEnglishSwitchesTheWindowAtOnce() {
            verify(isFilled("languageCard", "zh"))
            mouseClick(segment("languageCard", "en"))
            tryCompare(Shell, "localeCode", "en")
            compare(SettingsService.localeCode, "en")
            compare(segmentLabel("languageCard", "zh"), "Chinese")
            compare(segmentLabel("languageCard", "en"), "English")
            tryVerify(function () { return isFilled("languageCard", "en") })
            verify(!isFilled("languageCard", "zh"))
            compare(text("settingsTitle"), "Settings")
        }

        function test_storedCodeWithoutTextsSelectsNoLanguage() {
            QmlTestHarness.setLocale("fr")
            verify(!isFilled("languageCard", "zh"))
            verify(!isFilled("languageCard", "en"))
            compare(text("settingsTitle"), "Settings")
        }

        function test_choosingAModeWhileDisconnectedOnlyStoresIt_data() {
            return [{ tag: "global", value: "global" }, { tag: "smart", value: "smart" }, { tag: "again", value: "smart" }]
        }
        function test_choosingAModeWhileDisconnectedOnlyStoresIt(data) {
            mouseClick(segment("modeCard", data.value))
            tryCompare(SettingsService, "routingMode", data.value)
            tryVerify(function () { return isFilled("modeCard", data.value) })
            compare(VpnService.stateName, "disconnected")
        }

        // A tap on the switch or on the row's text turns the setting over; the switch shows the setting.
        function test_startSwitchesTurnTheirSettingOverAndBack_data() {
            return [
                { tag: "start at login, switch", row: "startAtLoginRow", property: "startAtLogin", part: "switchControl" },
                { tag: "start at login, text", row: "startAtLoginRow", property: "startAtLogin", part: "switchTitle" },
                { tag: "connect on start, switch", row: "connectOnStartRow", property: "connectOnStart", part: "switchControl" },
                { tag: "connect on start, text", row: "connectOnStartRow", property: "connectOnStart", part: "switchTitle" }
            ]
        }
        function test_startSwitchesTurnTheirSettingOverAndBack(data) {
            const row = findChild(tab, data.row)
            const control = findChild(row, "switchControl")
            const before = SettingsService[data.property]
            compare(control.checked, before)
            mouseClick(findChild(row, data.part))
            tryCompare(SettingsService, data.property, !before)
            compare(control.checked, !before)
            mouseClick(findChild(row, data.part))
            tryCompare(SettingsService, data.property, before)
            compare(control.checked, before)
        }

        // The track of a switch that is on is the brand colour, of one that is off a light grey: the
        // style's own dark fill read as near-black.
        function test_switchTrackShowsTheBrandColourWhenOn_data() {
            return [{ tag: "on", checked: true }, { tag: "off", checked: false }]
        }
        function test_switchTrackShowsTheBrandColourWhenOn(data) {
            const row = createTemporaryObject(switchComponent, tab, { "checked": data.checked })
            const indicator = findChild(row, "switchControl").indicator
            waitForRendering(row)
            // Beside the knob, which sits at the end the switch points to.
            const spot = indicator.mapToItem(row, data.checked ? 6 : indicator.width - 6, indicator.height / 2)
            const pixel = grabImage(row).pixel(spot.x, spot.y)
            const brand = AppTheme.brand
            const isBrand = Math.abs(pixel.r - brand.r) < 0.04 && Math.abs(pixel.g - brand.g) < 0.04
                && Math.abs(pixel.b - brand.b) < 0.04
            compare(isBrand, data.checked, "track colour " + pixel)
            verify(pixel.r + pixel.g + pixel.b > 1.2, "the track is not near-black: " + pixel)
        }

        function test_websiteRowOpensTheLinkInTheBrowser() {
            const before = QmlTestHarness.openedUrls().length
            scrollToEnd()
            mouseClick(findChild(tab, "websiteArea"))
            const opened = QmlTestHarness.openedUrls()
            compare(opened.length, before + 1)
            verify(opened[opened.length - 1].indexOf("tunvexa.example") >= 0)
        }

        function test_logoutDialogCancelAndOutsideChangeNothing_data() {
            return [{ tag: "cancel", outside: false }, { tag: "outside", outside: true }]
        }
        function test_logoutDialogCancelAndOutsideChangeNothing(data) {
            verify(QmlTestHarness.signIn(1))
            const dialog = openLogoutDialog()
            const body = dialog.contentItem
            compare(findChild(body, "dialogTitle").text, "退出登录")
            compare(findChild(body, "dialogMessage").text, "确定要退出当前账号吗？退出后需要重新登录。")
            compare(findChild(body, "dialogCancel").text, "取消")
            compare(findChild(body, "dialogConfirm").text, "退出登录")
            if (data.outside)
                mouseClick(root, 4, 4)
            else
                mouseClick(findChild(body, "dialogCancel"))
            tryCompare(closings, "count", 1)
            verify(AuthService.isAuthenticated)
        }

        function test_confirmedLogoutSignsOut() {
            verify(QmlTestHarness.signIn(1))
            QmlTestHarness.setLocale("en")
            const dialog = openLogoutDialog()
            // The dialog keeps the language it opened in.
            QmlTestHarness.setLocale("zh")
            compare(findChild(dialog.contentItem, "dialogConfirm").text, "Log out")
            mouseClick(findChild(dialog.contentItem, "dialogConfirm"))
            tryCompare(closings, "count", 1)
            tryCompare(AuthService, "isAuthenticated", false)
            compare(text("userEmail"), "--")
        }
    }
}
