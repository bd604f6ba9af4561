import QtQuick
import QtTest
import Tunvexa

// Pictures of the logs and settings tabs, the server and package sheets, the announcement card and its
// detail, and the two confirmation dialogs, in both languages, for looking at (not a test: ctest does not
// run it). Run with the Qt Quick test runner:
//   QT_QPA_PLATFORM=offscreen build/tests/qml/tunvexa_qml_tests -input tests/qml/look/sheets_and_tabs.qml
// The pictures go to TUNVEXA_SHOTS_DIR (default /tmp/tunvexa-shots).
Rectangle {
    id: root
    width: 404
    height: 858
    color: AppTheme.background

    Component {
        id: screenComponent
        MainTabScreen {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "Look"
        when: windowShown

        readonly property var notices: [
            { id: 2, title: "Scheduled maintenance on Sunday night", content: "Some servers restart on Sunday between 02:00 and 03:00 UTC. Connections through them drop for a few minutes and come back by themselves.", date: "2025-05-01", type: "urgent" },
            { id: 1, title: "新节点上线", content: "新加坡和日本节点已上线，欢迎体验。", date: "2025-04-20", type: "info" }
        ]

        function shoot(name) {
            wait(500)
            const path = QmlTestHarness.shotsDirectory() + "/" + name + ".png"
            grabImage(root).save(path)
        }
        function opened(owner, name) {
            const modal = findChild(owner, name)
            verify(modal, name)
            tryCompare(modal, "opened", true)
            return modal
        }
        function closeAndWait(modal) {
            modal.close()
            wait(350)
        }

        function test_pictures() {
            for (const language of ["zh", "en"]) {
                QmlTestHarness.setLocale(language)
                verify(QmlTestHarness.signIn(12, notices))
                AuthService.selectPackageByUuid("uuid-3")
                QmlTestHarness.setServers([
                    { name: "Tokyo 01", nameZh: "东京 01", flag: "JP", reachable: true },
                    { name: "Paris 01", nameZh: "巴黎 01", flag: "FR", reachable: false },
                    { name: "Hong Kong Premium Line With A Long Name", nameZh: "香港 高级线路 名字很长很长很长很长", flag: "HK", reachable: true },
                    { name: "Unknown place", nameZh: "未知地点", flag: "LOGOFLAG", reachable: true },
                    { name: "Quiet", nameZh: "静默节点", flag: "US", silent: true },
                    { name: "London 01 Premium Line", nameZh: "伦敦 01 高级线路", flag: "GB", reachable: true,
                      shadowsocksMethod: "" }
                ])
                QmlTestHarness.selectNode(2)
                QmlTestHarness.clearLog()
                const screen = createTemporaryObject(screenComponent, root)
                const home = findChild(screen, "homeTab")

                shoot("home-" + language)

                mouseClick(findChild(home, "announcementCard"))
                const urgentDetail = opened(home, "announcementDetail")
                shoot("announcement-urgent-" + language)
                closeAndWait(urgentDetail)
                findChild(home, "announcementCard").period = 50
                tryCompare(findChild(home, "announcementCard"), "currentIndex", 1)
                findChild(home, "announcementCard").period = 100000
                wait(500)
                mouseClick(findChild(home, "announcementCard"))
                const infoDetail = opened(home, "announcementDetail")
                shoot("announcement-info-" + language)
                closeAndWait(infoDetail)

                mouseClick(findChild(home, "packageSelector"))
                const packageSheet = opened(home, "packageSheet")
                shoot("package-sheet-" + language)
                closeAndWait(packageSheet)

                mouseClick(findChild(home, "serverCardArea"))
                const nodes = opened(home, "nodeSelectionModal")
                shoot("server-sheet-" + language)
                mouseClick(findChild(nodes.contentItem, "speedTestButton"))
                tryVerify(function () { return findChild(nodes.contentItem, "locationCard_0").children.length > 0 })
                wait(200)
                shoot("server-sheet-testing-" + language)
                tryVerify(function () { return !SubscriptionService.isPinging }, 20000)
                shoot("server-sheet-results-" + language)
                closeAndWait(nodes)

                screen.currentIndex = 1
                shoot("logs-empty-" + language)
                QmlTestHarness.addLog("Connecting to Tokyo 01 ...", 1)
                QmlTestHarness.addSingboxLine("INFO[0000] sing-box started (0.02s)")
                QmlTestHarness.addSingboxLineEsc("INFO[0001] ESC[36mdns:ESC[0m exchanged ESC[32mwww.example.com. IN AESC[0m 12ms")
                QmlTestHarness.addLog("Connected", 1)
                QmlTestHarness.addSingboxLine("WARN[0002] outbound/trojan[node-0]: connection is slow, retrying with a longer timeout")
                QmlTestHarness.addSingboxLine("DEBUG[0002] router: match[2] geoip=cn => direct")
                QmlTestHarness.addLog("Switching to global mode...", 1)
                QmlTestHarness.addLog("Disconnected", 3)
                shoot("logs-rows-" + language)
                mouseClick(findChild(screen, "copyButton"))
                shoot("logs-copied-" + language)
                mouseClick(findChild(screen, "clearButton"))
                const clearDialog = opened(screen, "clearDialog")
                shoot("logs-clear-dialog-" + language)
                closeAndWait(clearDialog)

                screen.currentIndex = 2
                shoot("settings-" + language)
                mouseClick(findChild(screen, "logoutArea"))
                const logoutDialog = opened(screen, "logoutDialog")
                shoot("settings-logout-dialog-" + language)
                closeAndWait(logoutDialog)
            }
        }
    }
}
