import QtQuick
import QtTest
import Tunvexa

Item {
    id: root
    width: 404
    height: 858

    Component {
        id: screenComponent
        MainTabScreen {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "HomeTab"
        when: windowShown

        property var screen

        function init() {
            QmlTestHarness.setLocale("en")
            QmlTestHarness.setNodes(0)
            screen = createTemporaryObject(screenComponent, root)
        }

        function pressConnect() {
            const circle = findChild(screen, "powerCircle")
            mouseClick(circle, circle.width / 2, circle.height / 2)
        }

        function test_noServerShowsTheSnackBarAndStartsNothing_data() {
            return [
                { tag: "zh", locale: "zh", text: "请先选择服务器" },
                { tag: "en", locale: "en", text: "Please select a server first" }
            ]
        }
        function test_noServerShowsTheSnackBarAndStartsNothing(data) {
            QmlTestHarness.setLocale(data.locale)
            const launches = QmlTestHarness.launchCalls()
            const snackBar = findChild(screen, "snackBar")
            verify(!snackBar.visible)
            pressConnect()
            verify(snackBar.visible)
            compare(findChild(snackBar, "snackBarText").text, data.text)
            compare(VpnService.stateName, "disconnected")
            compare(SubscriptionService.selectedNodeId, -1)
            compare(QmlTestHarness.launchCalls(), launches)
        }

        // Screen tests start no tunnel core: every connect of a signed-in user fails, and the reason shows
        // under the button.
        function test_failedConnectSaysWhyUnderTheButton_data() {
            return [
                { tag: "zh", locale: "zh", prefix: "连接失败：", status: "未连接" },
                { tag: "en", locale: "en", prefix: "Could not connect: ", status: "Not connected" }
            ]
        }
        function test_failedConnectSaysWhyUnderTheButton(data) {
            QmlTestHarness.setLocale(data.locale)
            verify(QmlTestHarness.signIn(1))
            QmlTestHarness.setNodes(1)
            const failure = findChild(screen, "connectFailure")
            pressConnect()
            // The reason of an earlier attempt goes as this one begins.
            verify(!failure.visible)
            tryVerify(function () { return failure.visible }, 20000)
            compare(VpnService.stateName, "disconnected")
            verify(failure.text.startsWith(data.prefix), failure.text)
            verify(failure.text.length > data.prefix.length)
            compare(findChild(screen, "powerStatus").text, data.status)
            // Below the button, inside the tab.
            const button = findChild(screen, "powerButton")
            verify(failure.mapToItem(screen, 0, 0).y >= button.mapToItem(screen, 0, button.height).y)
            QmlTestHarness.signOut()
        }

        function test_serverChosenWhileDisconnectedOnlySelects() {
            QmlTestHarness.setNodes(3)
            const launches = QmlTestHarness.launchCalls()
            findChild(screen, "homeTabState").chooseNode(2)
            compare(SubscriptionService.selectedNodeId, 2)
            compare(findChild(screen, "serverName").text, "Node 2")
            verify(findChild(screen, "serverFlag").visible)
            compare(findChild(screen, "serverFlag").code, "JP")
            wait(0)
            compare(VpnService.stateName, "disconnected")
            compare(QmlTestHarness.launchCalls(), launches)
        }

        function test_serverCardWithoutSelection_data() {
            return [
                { tag: "zh", locale: "zh", text: "自动选择最优节点" },
                { tag: "en", locale: "en", text: "Auto-select best node" }
            ]
        }
        function test_serverCardWithoutSelection(data) {
            QmlTestHarness.setLocale(data.locale)
            compare(findChild(screen, "serverName").text, data.text)
            verify(!findChild(screen, "serverFlag").visible)
            compare(findChild(screen, "serverCard").height, 48)
        }

        function test_orderAndGaps() {
            waitForRendering(screen)
            const quota = findChild(screen, "quotaCard")
            const server = findChild(screen, "serverCard")
            const button = findChild(screen, "powerButton")
            const traffic = findChild(screen, "trafficCard")
            const tabBar = findChild(screen, "tabBar")
            const y = function (item) { return item.mapToItem(screen, 0, 0).y }
            // No announcement and a single package: the quota card comes first, 20 points down.
            verify(!findChild(screen, "announcementPlace").visible)
            verify(!findChild(screen, "packageSelectorPlace").visible)
            compare(y(quota), 20)
            compare(y(server), y(quota) + quota.height + 12)
            verify(y(button) > y(server) + server.height)
            compare(y(traffic) + traffic.height + 12, y(tabBar))
            compare(traffic.height, 104)
            compare(tabBar.height, 56)
        }

        function test_tabsSwitchAndStayAlive() {
            const home = findChild(screen, "homeTab")
            const homeItem = findChild(screen, "homeTabItem")
            const logsItem = findChild(screen, "logsTabItem")
            verify(home.visible)
            compare(homeItem.tint, AppTheme.brand)
            compare(logsItem.tint, AppTheme.hint)
            mouseClick(logsItem)
            compare(screen.currentIndex, 1)
            verify(!home.visible)
            compare(logsItem.tint, AppTheme.brand)
            compare(homeItem.tint, AppTheme.hint)
            mouseClick(homeItem)
            compare(screen.currentIndex, 0)
            verify(home.visible)
            compare(findChild(screen, "homeTab"), home, "the home tab is the same object")
        }

        function test_tabLabelsInBothLanguages_data() {
            return [
                { tag: "zh", locale: "zh", labels: ["首页", "日志", "设置"] },
                { tag: "en", locale: "en", labels: ["Home", "Logs", "Settings"] }
            ]
        }
        function test_tabLabelsInBothLanguages(data) {
            QmlTestHarness.setLocale(data.locale)
            compare(findChild(screen, "homeTabItem").label, data.labels[0])
            compare(findChild(screen, "logsTabItem").label, data.labels[1])
            compare(findChild(screen, "settingsTabItem").label, data.labels[2])
        }
    }
}
