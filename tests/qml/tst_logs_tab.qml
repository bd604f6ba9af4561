import QtQuick
import QtTest
import Tunvexa

Item {
    id: root
    width: 404
    height: 802

    Component {
        id: tabComponent
        LogsTab {
            anchors.fill: parent
        }
    }

    TestCase {
        id: test
        name: "LogsTab"
        when: windowShown

        property var tab

        function init() {
            QmlTestHarness.setLocale("zh")
            QmlTestHarness.clearLog()
            QmlTestHarness.setClipboardText("untouched")
            tab = createTemporaryObject(tabComponent, root)
            waitForRendering(tab)
        }

        function cleanup() {
            // A dialog left open by a failing test must not cover the next one.
            const dialog = findChild(tab, "clearDialog")
            if (dialog)
                dialog.close()
        }

        function list() { return findChild(tab, "logList") }
        function rows() {
            const result = []
            const view = list()
            for (let i = 0; i < view.contentItem.children.length; ++i) {
                const row = findChild(view.contentItem.children[i], "logRow")
                if (row)
                    result.push(row)
            }
            return result
        }
        function addLines(count, prefix) {
            for (let i = 0; i < count; ++i)
                QmlTestHarness.addLog((prefix || "line ") + i, 1)
        }
        function clickOutsideDialog() {
            mouseClick(root, 4, 4)
        }

        function test_emptyStoreShowsEmptyStateAndButtonsDoNothing_data() {
            return [
                { tag: "zh", locale: "zh", title: "暂无日志", hint: "还没有连接记录，或日志已被清除。", heading: "日志" },
                { tag: "en", locale: "en", title: "Logs are empty",
                  hint: "No connections have been made or logs have been cleared.", heading: "Logs" }
            ]
        }
        function test_emptyStoreShowsEmptyStateAndButtonsDoNothing(data) {
            QmlTestHarness.setLocale(data.locale)
            verify(findChild(tab, "logsEmptyState").visible)
            verify(!list().visible)
            compare(findChild(tab, "logsTitle").text, data.heading)
            compare(findChild(tab, "logsEmptyTitle").text, data.title)
            compare(findChild(tab, "logsEmptyHint").text, data.hint)
            mouseClick(findChild(tab, "copyButton"))
            mouseClick(findChild(tab, "clearButton"))
            verify(!findChild(tab, "logsNotice").visible)
            compare(findChild(tab, "clearDialog"), null)
            compare(QmlTestHarness.clipboardText(), "untouched")
        }

        function test_copyPutsTheExportOnTheClipboardWithANotice_data() {
            return [{ tag: "zh", locale: "zh", notice: "日志已复制" }, { tag: "en", locale: "en", notice: "Logs copied" }]
        }
        function test_copyPutsTheExportOnTheClipboardWithANotice(data) {
            QmlTestHarness.setLocale(data.locale)
            QmlTestHarness.addLog("Connecting to Tokyo ...", 1)
            QmlTestHarness.addLog("Connected", 1)
            mouseClick(findChild(tab, "copyButton"))
            const text = QmlTestHarness.clipboardText()
            compare(text, LogService.exportText())
            const lines = text.split("\n")
            compare(lines.length, 4)
            compare(lines[1], "---")
            verify(/^\[\d\d:\d\d:\d\d\] Connecting to Tokyo \.\.\.$/.test(lines[2]))
            verify(/^\[\d\d:\d\d:\d\d\] Connected$/.test(lines[3]))
            const notice = findChild(tab, "logsNotice")
            verify(notice.visible)
            compare(notice.text, data.notice)
            compare(notice.showMs, 1000)
            tryVerify(function () { return !notice.visible }, 5000)
        }

        function test_rowsShowTimeAndMessageInTheirColours() {
            QmlTestHarness.addLog("dial failed", 3)
            QmlTestHarness.addSingboxLineEsc("INFO[0001] ESC[32mready ESC[0mnow")
            tryCompare(list(), "count", 2)
            waitForRendering(list())
            const shown = rows()
            compare(shown.length, 2)
            compare(shown[0].textFormat, Text.RichText)
            verify(shown[0].text.indexOf("#e53935") >= 0)
            verify(shown[0].text.indexOf("dial failed") >= 0)
            // The coloured line shows its own colours, never its level's, and no escape characters.
            verify(shown[1].text.indexOf("#4caf50") >= 0)
            verify(shown[1].text.indexOf("\u001b") < 0)
            verify(shown[1].text.indexOf("INFO[0001]") < 0)
            verify(shown[0].font.family.length > 0)
            compare(shown[0].font.pixelSize, 12)
        }

        function test_clearDialogCancelOutsideAndConfirm_data() {
            return [
                { tag: "cancel", action: "cancel", cleared: false },
                { tag: "outside", action: "outside", cleared: false },
                { tag: "confirm", action: "confirm", cleared: true }
            ]
        }
        function test_clearDialogCancelOutsideAndConfirm(data) {
            addLines(3)
            mouseClick(findChild(tab, "clearButton"))
            const dialog = findChild(tab, "clearDialog")
            verify(dialog)
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog.contentItem, "dialogTitle").text, "清除日志")
            compare(findChild(dialog.contentItem, "dialogMessage").text, "确定要清除所有日志吗？此操作无法撤销。")
            if (data.action === "cancel")
                mouseClick(findChild(dialog.contentItem, "dialogCancel"))
            else if (data.action === "outside")
                clickOutsideDialog()
            else
                mouseClick(findChild(dialog.contentItem, "dialogConfirm"))
            tryVerify(function () { return !dialog.visible })
            compare(LogService.isEmpty, data.cleared)
            compare(findChild(tab, "logsEmptyState").visible, data.cleared)
        }

        function test_clearDialogKeepsTheLanguageItOpenedIn() {
            QmlTestHarness.setLocale("en")
            addLines(1)
            mouseClick(findChild(tab, "clearButton"))
            const dialog = findChild(tab, "clearDialog")
            tryCompare(dialog, "opened", true)
            QmlTestHarness.setLocale("zh")
            compare(findChild(dialog.contentItem, "dialogTitle").text, "Clear Logs")
            compare(findChild(dialog.contentItem, "dialogConfirm").text, "Clear")
            compare(findChild(dialog.contentItem, "dialogCancel").text, "Cancel")
            compare(findChild(tab, "logsTitle").text, "日志")
            dialog.close()
        }

        function test_listStartsAtTheTopAndFollowsGrowth() {
            addLines(80)
            // The tab built anew with entries starts at the top.
            const fresh = createTemporaryObject(tabComponent, root)
            const view = findChild(fresh, "logList")
            waitForRendering(view)
            verify(!fresh.following)
            verify(view.atYBeginning)
            QmlTestHarness.addLog("newest", 1)
            verify(fresh.following)
            tryVerify(function () { return !fresh.following && view.atYEnd }, 5000)
            // Growth scrolls to the end even after the reader scrolled up.
            view.positionViewAtBeginning()
            verify(view.atYBeginning)
            QmlTestHarness.addLog("newer still", 1)
            tryVerify(function () { return !fresh.following && view.atYEnd }, 5000)
        }

        // Another tab shows while lines arrive (the tab screen hides this one): opening the tab shows the
        // newest of them, not the lines it showed when it was left.
        function test_linesThatArrivedWhileHiddenAreInViewWhenTheTabOpens() {
            addLines(30)
            const view = list()
            tryVerify(function () { return !tab.following && view.atYEnd }, 5000)
            view.positionViewAtBeginning()
            tab.visible = false
            addLines(80, "while away ")
            wait(50)
            tab.visible = true
            tryVerify(function () { return view.atYEnd }, 5000)
            const shown = rows().filter(function (row) {
                const y = row.mapToItem(view, 0, 0).y
                return y >= 0 && y < view.height
            }).map(function (row) { return row.text }).join("\n")
            verify(shown.indexOf("while away 79") >= 0, shown)
        }

        function test_fullStoreNoLongerScrolls() {
            addLines(500)
            const view = list()
            tryCompare(view, "count", 500)
            tryVerify(function () { return !tab.following && view.atYEnd }, 5000)
            view.positionViewAtBeginning()
            QmlTestHarness.addLog("501st", 1)
            compare(view.count, 500)
            verify(!tab.following)
            // The rule decided at once; give any glide the time it would take to show.
            wait(400)
            verify(view.atYBeginning)
        }

        function test_clearThenNewEntriesFollowAgain() {
            addLines(80)
            QmlTestHarness.addLog("grow", 1)
            QmlTestHarness.clearLog()
            verify(findChild(tab, "logsEmptyState").visible)
            tryVerify(function () { return !tab.following })
            // The first entry after the empty state starts a new list at the top ...
            QmlTestHarness.addLog("first again", 1)
            const view = list()
            verify(view.visible)
            verify(!tab.following)
            // ... and growth from there follows to the end as before.
            addLines(80, "again ")
            verify(tab.following)
            tryVerify(function () { return !tab.following && view.atYEnd }, 5000)
        }
    }
}
