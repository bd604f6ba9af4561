import QtQuick
import QtTest
import Tunvexa

Item {
    id: root
    width: 404
    height: 858

    Component {
        id: modalComponent
        NodeSelectionModal {}
    }

    SignalSpy {
        id: selections
        signalName: "select"
    }

    SignalSpy {
        id: closings
        signalName: "closed"
    }

    TestCase {
        name: "NodeSelectionSheet"
        when: windowShown

        readonly property var threeNodes: [
            { name: "Tokyo 01", nameZh: "东京 01", flag: "JP", reachable: true },
            { name: "Paris", nameZh: "巴黎", flag: "FR", reachable: false },
            { name: "Nowhere", nameZh: "无处", flag: "ZZ", reachable: true },
            { name: "Silent", nameZh: "静默", flag: "US", silent: true }
        ]

        function init() {
            QmlTestHarness.setLocale("zh")
            QmlTestHarness.setServers(threeNodes)
            selections.clear()
            closings.clear()
        }

        function openSheet(selectedNodeId) {
            const modal = createTemporaryObject(modalComponent, root, { "selectedNodeId": selectedNodeId })
            selections.target = modal
            closings.target = modal
            modal.open()
            tryCompare(modal, "opened", true)
            return modal
        }
        function card(modal, id) { return findChild(modal.contentItem, "locationCard_" + id) }
        function cardText(modal, id, name) { return findChild(card(modal, id), name) }

        function test_headerAndNamesInBothLanguages_data() {
            return [
                { tag: "zh", locale: "zh", title: "选择服务器", hint: "断开连接后测速更准", button: "测速", first: "东京 01" },
                { tag: "en", locale: "en", title: "Choose Server", hint: "More accurate after disconnecting",
                  button: "Speed Test", first: "Tokyo 01" }
            ]
        }
        function test_headerAndNamesInBothLanguages(data) {
            QmlTestHarness.setLocale(data.locale)
            const modal = openSheet(-1)
            compare(findChild(modal.contentItem, "sheetTitle").text, data.title)
            compare(findChild(modal.contentItem, "sheetHint").text, data.hint)
            compare(findChild(modal.contentItem, "speedTestLabel").text, data.button)
            compare(cardText(modal, 0, "locationName").text, data.first)
            // No node selected: no card is highlighted and nothing shows a latency yet.
            for (let id = 0; id < 4; ++id) {
                compare(card(modal, id).color, Qt.color("white"))
                verify(!cardText(modal, id, "locationLatency").visible)
                verify(!cardText(modal, id, "locationSpinner").visible)
            }
        }

        function test_selectedCardIsBrandColoured() {
            const modal = openSheet(1)
            tryCompare(card(modal, 1), "color", AppTheme.brand)
            compare(cardText(modal, 1, "locationName").color, Qt.color("white"))
            compare(card(modal, 0).color, Qt.color("white"))
            compare(cardText(modal, 0, "locationName").color, Qt.color("black"))
        }

        function test_speedTestShowsSpinnersThenResults_data() {
            return [
                { tag: "zh", locale: "zh", testing: "测速中...", timeout: "超时", failed: "协议失败",
                  timedOut: "协议超时" },
                { tag: "en", locale: "en", testing: "Testing...", timeout: "Timeout", failed: "Protocol failed",
                  timedOut: "Protocol timed out" }
            ]
        }
        function test_speedTestShowsSpinnersThenResults(data) {
            QmlTestHarness.setLocale(data.locale)
            const modal = openSheet(0)
            mouseClick(findChild(modal.contentItem, "speedTestButton"))
            compare(SubscriptionService.isPinging, true)
            compare(findChild(modal.contentItem, "speedTestLabel").text, data.testing)
            // While the test runs the button ignores taps, and every card waits with a spinner until its
            // own result arrives.
            verify(!findChild(modal.contentItem, "speedTestArea").enabled)
            for (let id = 0; id < 4; ++id)
                verify(cardText(modal, id, "locationSpinner").visible)
            tryVerify(function () { return cardText(modal, 0, "locationLatency").visible }, 10000)
            verify(cardText(modal, 3, "locationSpinner").visible)
            verify(SubscriptionService.isPinging)
            tryVerify(function () { return !SubscriptionService.isPinging }, 20000)
            verify(!cardText(modal, 3, "locationSpinner").visible)
            compare(cardText(modal, 3, "locationLatency").text, data.timeout)
            compare(findChild(modal.contentItem, "speedTestLabel").text, data.testing === "测速中..." ? "测速" : "Speed Test")
            const fast = cardText(modal, 0, "locationLatency")
            verify(fast.visible)
            verify(/^\d+ms$/.test(fast.text))
            compare(fast.color, Qt.color("white"))
            const refused = cardText(modal, 1, "locationLatency")
            compare(refused.text, data.timeout)
            compare(refused.color, Qt.color("#f44336"))
            compare(cardText(modal, 2, "locationLatency").color, Qt.color("#4caf50"))
            // Beside each figure, whether a real request got through: these listeners speak no protocol.
            const refusedVerdict = cardText(modal, 1, "locationVerdict")
            verify(refusedVerdict.visible)
            compare(refusedVerdict.text, data.failed)
            compare(refusedVerdict.color, Qt.color("#f44336"))
            compare(cardText(modal, 2, "locationVerdict").text, data.timedOut)
        }

        function test_tapReportsTheNodeAndCloses_data() {
            return [{ tag: "another node", selected: 0, tapped: 2 }, { tag: "the selected node", selected: 1, tapped: 1 }]
        }
        function test_tapReportsTheNodeAndCloses(data) {
            const modal = openSheet(data.selected)
            mouseClick(card(modal, data.tapped))
            compare(selections.count, 1)
            compare(selections.signalArguments[0][0], data.tapped)
            tryCompare(closings, "count", 1)
        }

        // A node the tunnel core would refuse is greyed with the reason in the interface language and
        // cannot be chosen: the tap reports nothing and the sheet stays open.
        function test_unusableNodeIsShownButCannotBeChosen_data() {
            return [{ tag: "zh", locale: "zh", note: "不可用: no user id" },
                    { tag: "en", locale: "en", note: "Unavailable: no user id" }]
        }
        function test_unusableNodeIsShownButCannotBeChosen(data) {
            QmlTestHarness.setLocale(data.locale)
            QmlTestHarness.setServers([{ name: "Tokyo 01", nameZh: "东京 01", flag: "JP", reachable: true },
                                       { name: "Broken", nameZh: "坏", flag: "FR", reachable: true, unusable: true }])
            const modal = openSheet(0)
            compare(cardText(modal, 1, "locationNote").text, data.note)
            verify(cardText(modal, 1, "locationNote").visible)
            verify(!cardText(modal, 0, "locationNote").visible)
            verify(cardText(modal, 1, "locationName").opacity < 1, "the unusable server is greyed")
            compare(cardText(modal, 0, "locationName").opacity, 1)
            mouseClick(card(modal, 1))
            wait(50)
            compare(selections.count, 0)
            compare(closings.count, 0)
            verify(modal.opened)
            mouseClick(card(modal, 0))
            compare(selections.count, 1)
            compare(selections.signalArguments[0][0], 0)
        }

        // The reason and the whole name of an unavailable server stay legible: both wrap, nothing is cut
        // short, and the row grows to hold them.
        function test_unavailableRowShowsItsWholeNameAndReason_data() {
            return [
                { tag: "zh, no method", locale: "zh", method: "", name: "伦敦 01 高级线路 名字很长很长很长很长很长",
                  note: "不可用: 缺少加密方式" },
                { tag: "en, no method", locale: "en", method: "", name: "London 01 Premium Line With A Long Name",
                  note: "Unavailable: the encryption method is missing" },
                { tag: "en, unknown method", locale: "en", method: "rot13-with-a-rather-long-name", name: "London",
                  note: "Unavailable: unknown method \"rot13-with-a-rather-long-name\"" }
            ]
        }
        function test_unavailableRowShowsItsWholeNameAndReason(data) {
            QmlTestHarness.setLocale(data.locale)
            QmlTestHarness.setServers([{ name: "Tokyo 01", nameZh: "东京 01", flag: "JP", reachable: true },
                                       { name: data.name, nameZh: data.name, flag: "GB", reachable: true,
                                         shadowsocksMethod: data.method }])
            const modal = openSheet(0)
            const row = card(modal, 1)
            const name = cardText(modal, 1, "locationName")
            const note = cardText(modal, 1, "locationNote")
            compare(name.text, data.name)
            compare(note.text, data.note)
            verify(note.visible)
            verify(!name.truncated, "the name is whole")
            verify(!note.truncated, "the reason is whole")
            for (const text of [name, note]) {
                const box = text.mapToItem(row, 0, 0, text.width, text.height)
                verify(box.y >= 0 && box.y + box.height <= row.height, text.objectName + " lies inside its row")
                verify(text.contentWidth <= text.width + 0.5, text.objectName + " is no wider than its place")
            }
            compare(card(modal, 0).height, 48)
        }

        function test_dismissingChoosesNothing_data() {
            return [{ tag: "tap outside", how: "outside" }, { tag: "drag down", how: "drag" }]
        }
        function test_dismissingChoosesNothing(data) {
            const modal = openSheet(0)
            if (data.how === "outside") {
                mouseClick(root, root.width / 2, 10)
            } else {
                const handle = findChild(modal.contentItem, "sheetDragArea")
                mouseDrag(handle, handle.width / 2, handle.height / 2, 0, modal.height / 2)
            }
            tryCompare(closings, "count", 1)
            compare(selections.count, 0)
        }

        function test_longListScrollsInsideAtMostMostOfTheWindow() {
            const many = []
            for (let i = 0; i < 40; ++i)
                many.push({ name: "Node " + i, flag: "US", reachable: false })
            QmlTestHarness.setServers(many)
            const modal = openSheet(-1)
            verify(modal.height <= root.height * 0.82 + 0.5)
            verify(modal.height > root.height * 0.8)
            const list = findChild(modal.contentItem, "nodeList")
            compare(list.count, 40)
            verify(list.contentHeight > list.height)
        }

        // The sheet's height comes from the number of rows, so a large subscription creates cards for what
        // shows (and the list's small cache) only, and the sheet still takes most of the window.
        function test_thousandsOfServersCreateOnlyTheVisibleCards() {
            QmlTestHarness.setNodes(5000)
            const modal = openSheet(-1)
            const list = findChild(modal.contentItem, "nodeList")
            compare(list.count, 5000)
            verify(modal.height > root.height * 0.8)
            let cards = 0
            const children = list.contentItem.children
            for (let i = 0; i < children.length; ++i)
                if (children[i].objectName.startsWith("locationCard_"))
                    ++cards
            verify(cards > 0)
            verify(cards <= 40, cards + " cards created")
        }

        function test_emptyNodeListShowsAnEmptyList() {
            QmlTestHarness.setServers([])
            const modal = openSheet(-1)
            compare(findChild(modal.contentItem, "nodeList").count, 0)
        }
    }
}
