import QtQuick
import QtTest
import Tunvexa

Item {
    id: root
    width: 404
    height: 802

    Component {
        id: homeComponent
        HomeTab {
            anchors.fill: parent
        }
    }

    SignalSpy {
        id: closings
        signalName: "closed"
    }

    TestCase {
        name: "HomeSheets"
        when: windowShown

        readonly property var notices: [
            { id: 5, title: "Maintenance tonight", content: "Servers restart at 02:00.", date: "2024-05-01", type: "urgent" },
            { id: 6, title: "New servers", content: "Singapore.", date: "", type: "info" }
        ]

        function init() {
            QmlTestHarness.setLocale("en")
            closings.clear()
        }

        function opened(home, name) {
            const modal = findChild(home, name)
            verify(modal, name)
            closings.target = modal
            tryCompare(modal, "opened", true)
            return modal
        }

        function test_cardsShowWhatTheAccountHas() {
            verify(QmlTestHarness.signIn(1, []))
            const home = createTemporaryObject(homeComponent, root)
            verify(!findChild(home, "announcementPlace").visible)
            verify(!findChild(home, "packageSelectorPlace").visible)
            verify(QmlTestHarness.signIn(2, notices))
            verify(findChild(home, "announcementPlace").visible)
            verify(findChild(home, "packageSelectorPlace").visible)
            compare(findChild(home, "announcementCard").announcements.length, 2)
            compare(findChild(home, "announcementCard").height, 44)
            compare(findChild(home, "packageSelector").height, 48)
        }

        function test_announcementTapOpensItsDetail() {
            verify(QmlTestHarness.signIn(2, notices))
            const home = createTemporaryObject(homeComponent, root)
            mouseClick(findChild(home, "announcementCard"))
            const detail = opened(home, "announcementDetail")
            compare(findChild(detail.contentItem, "detailTitle").text, "Maintenance tonight")
            detail.close()
            tryCompare(closings, "count", 1)
        }

        function test_selectorTapOpensThePackageSheet() {
            verify(QmlTestHarness.signIn(2, notices))
            const home = createTemporaryObject(homeComponent, root)
            mouseClick(findChild(home, "packageSelector"))
            const sheet = opened(home, "packageSheet")
            compare(findChild(sheet.contentItem, "packageList").count, 2)
            sheet.close()
            tryCompare(closings, "count", 1)
        }

        function test_serverCardOpensTheSheetOnTheSelectedServer() {
            verify(QmlTestHarness.signIn(1, []))
            SubscriptionService.selectNodeById(1)
            const home = createTemporaryObject(homeComponent, root)
            mouseClick(findChild(home, "serverCardArea"))
            const sheet = opened(home, "nodeSelectionModal")
            compare(sheet.selectedNodeId, 1)
            verify(Qt.colorEqual(findChild(sheet.contentItem, "locationCard_1").color, AppTheme.brand))
            // Choosing while disconnected only changes the selection.
            mouseClick(findChild(sheet.contentItem, "locationCard_0"))
            tryCompare(closings, "count", 1)
            compare(SubscriptionService.selectedNodeId, 0)
            compare(findChild(home, "serverName").text, "Tokyo 01")
            compare(VpnService.stateName, "disconnected")
        }
    }
}
