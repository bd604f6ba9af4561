import QtQuick
import QtTest
import Tunvexa

Item {
    id: root
    width: 404
    height: 858

    Component {
        id: cardComponent
        AnnouncementCard {
            width: 372
        }
    }

    SignalSpy {
        id: taps
        signalName: "tapped"
    }

    SignalSpy {
        id: closings
        signalName: "closed"
    }

    TestCase {
        name: "Announcements"
        when: windowShown

        readonly property var three: QmlTestHarness.announcements([
            { id: 1, title: "Maintenance tonight", content: "Servers restart at 02:00.", date: "2024-05-01", type: "info" },
            { id: 2, title: "Service interrupted", content: "We are on it.", date: "", type: "urgent" },
            { id: 3, title: "New servers", content: "Singapore and Tokyo.", date: "2024-04-20", type: "info" }
        ])

        function init() {
            QmlTestHarness.setLocale("zh")
            taps.clear()
            closings.clear()
        }

        function makeCard(list, period) {
            const card = createTemporaryObject(cardComponent, root)
            // Assigned, not given at creation: only an assignment reads a script array of announcements
            // as a list of them.
            card.announcements = list
            if (period)
                card.period = period
            taps.target = card
            return card
        }
        function shownTitle(card) { return findChild(card, "shownItem").announcement.title }

        function test_noAnnouncementTakesNoSpace() {
            const card = makeCard([])
            verify(!card.visible)
            compare(card.implicitHeight, 0)
        }

        function test_tickerCyclesThroughThree() {
            const card = makeCard(three)
            compare(card.period, 4000)
            verify(card.running)
            const seen = [shownTitle(card)]
            card.currentIndexChanged.connect(function () { seen.push(shownTitle(card)) })
            card.period = 20
            tryVerify(function () { return seen.length >= 4 }, 10000)
            compare(seen.slice(0, 4), ["Maintenance tonight", "Service interrupted", "New servers", "Maintenance tonight"])
        }

        function test_oneAnnouncementStaysUntilASecondArrives() {
            const card = makeCard([three[0]], 20)
            verify(!card.running)
            compare(card.implicitHeight, 44)
            card.announcements = [three[2], three[0]]
            // A new length starts again at the first announcement of the new list.
            compare(card.currentIndex, 0)
            compare(shownTitle(card), "New servers")
            verify(card.running)
        }

        function test_urgentIsRed_data() {
            return [
                { tag: "urgent", index: 1, megaphone: "#e53935", title: "#e53935" },
                { tag: "info", index: 0, megaphone: "#369bd7", title: "#000000" }
            ]
        }
        function test_urgentIsRed(data) {
            const card = makeCard([three[data.index]])
            const item = findChild(card, "shownItem")
            compare(findChild(item, "itemMegaphone").color, Qt.color(data.megaphone))
            compare(findChild(item, "itemTitle").color, Qt.color(data.title))
        }

        function test_dateOnlyWhenPresent() {
            compare(findChild(findChild(makeCard([three[0]]), "shownItem"), "itemDate").visible, true)
            compare(findChild(findChild(makeCard([three[1]]), "shownItem"), "itemDate").visible, false)
        }

        function test_tapReportsTheShownAnnouncement() {
            const card = makeCard(three)
            mouseClick(card)
            compare(taps.count, 1)
            compare(taps.signalArguments[0][0].id, 1)
        }

        function openDetail(announcement) {
            const dialog = Modals.showAnnouncementDetail(root, announcement)
            verify(dialog)
            closings.target = dialog
            tryCompare(dialog, "opened", true)
            return dialog
        }

        function test_detailShowsTheAnnouncement_data() {
            return [
                { tag: "info zh", locale: "zh", index: 0, badge: "#369bd7", date: true, close: "关闭" },
                { tag: "urgent en", locale: "en", index: 1, badge: "#e53935", date: false, close: "Close" }
            ]
        }
        function test_detailShowsTheAnnouncement(data) {
            QmlTestHarness.setLocale(data.locale)
            const a = three[data.index]
            const dialog = openDetail(a)
            const body = dialog.contentItem
            compare(dialog.width, 300)
            compare(findChild(body, "detailMegaphone").color, Qt.color(data.badge))
            compare(findChild(body, "detailTitle").text, a.title)
            compare(findChild(body, "detailDate").visible, data.date)
            compare(findChild(body, "detailContent").text, a.content)
            compare(findChild(body, "detailClose").text, data.close)
            mouseClick(findChild(body, "detailClose"))
            tryCompare(closings, "count", 1)
        }

        function test_detailClosesOnATapOutside() {
            openDetail(three[0])
            mouseClick(root, 5, 5)
            tryCompare(closings, "count", 1)
        }

        function test_longContentScrollsInsideAtMostMostOfTheWindow() {
            let text = ""
            for (let i = 0; i < 80; ++i)
                text += "Line " + i + " of a long announcement.\n"
            const dialog = openDetail(QmlTestHarness.announcements([{ id: 9, title: "Long", content: text, date: "", type: "info" }])[0])
            verify(dialog.height <= root.height * 0.6 + 0.5)
            const scroller = findChild(dialog.contentItem, "detailScroller")
            verify(scroller.contentHeight > scroller.height)
            verify(findChild(dialog.contentItem, "detailClose").visible)
            dialog.close()
            tryCompare(closings, "count", 1)
        }
    }
}
