import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tunvexa

// The second tab: every entry of the log store, oldest at the top, following the store live; a copy
// button and a clear button in the header. The tab lives as long as the main tab screen, so its scroll
// position survives switching tabs.
Rectangle {
    id: tab
    objectName: "logsTab"
    color: AppTheme.background

    readonly property AppLocalizations l10n: Shell.l10n
    // True from a decision to scroll to the end until the list has got there.
    readonly property bool following: scrollPending || glide.running
    property bool scrollPending: false
    // A scroll decided while another tab showed: a hidden list is not laid out, so the newest entries
    // are put in view when the tab shows again.
    property bool scrollOwed: false

    onVisibleChanged: {
        if (!visible || !scrollOwed)
            return
        scrollOwed = false
        if (!list.visible)
            return
        list.forceLayout()
        list.positionViewAtEnd()
    }

    LogListModel {
        id: entries
        service: LogService
        onRebuilt: {
            if (scrollRule.rebuild(count))
                tab.scrollToBottom()
        }
    }

    LogScrollRule {
        id: scrollRule
    }

    LogsTabActions {
        id: actions
        service: LogService
    }

    // Once the new row is laid out, glide to the end of the list.
    function scrollToBottom() {
        scrollPending = true
        afterLayout.restart()
    }

    // The next turn of the event loop, when the new row is laid out; requests made before it fold into
    // one glide.
    Timer {
        id: afterLayout
        interval: 0
        onTriggered: {
            tab.scrollPending = false
            if (!tab.visible) {
                tab.scrollOwed = entries.count > 0
                return
            }
            if (!list.visible)
                return
            list.forceLayout()
            glide.to = Math.max(list.originY, list.originY + list.contentHeight - list.height)
            glide.restart()
        }
    }

    // The dialog keeps the texts of the language current when it opened.
    function showClearModal() {
        const dialog = clearDialog.createObject(tab, {
            "title": l10n.clearLogs,
            "message": l10n.clearLogsConfirm,
            "cancelText": l10n.cancel,
            "confirmText": l10n.clear
        }) as ConfirmDialog
        dialog.confirmed.connect(actions.clear)
        dialog.open()
        return dialog
    }

    component SquareButton: Item {
        id: button
        property string glyph
        signal clicked
        width: 48
        height: 48

        SoftShadow {
            target: face
            cornerRadius: face.radius
        }
        Rectangle {
            id: face
            anchors.fill: parent
            radius: 16
            color: AppTheme.surface
            Glyph {
                anchors.centerIn: parent
                name: button.glyph
                size: 22
                color: AppTheme.primaryText
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }
    }

    RowLayout {
        id: header
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 20
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 8

        Text {
            objectName: "logsTitle"
            Layout.fillWidth: true
            text: tab.l10n.logs
            color: AppTheme.primaryText
            font.pixelSize: 20
            font.weight: AppTheme.semiBold
        }
        SquareButton {
            objectName: "copyButton"
            glyph: "copy"
            onClicked: {
                if (actions.copy())
                    notice.show(tab.l10n.logsCopied)
            }
        }
        SquareButton {
            objectName: "clearButton"
            glyph: "trash"
            onClicked: {
                if (actions.clearWanted())
                    tab.showClearModal()
            }
        }
    }

    Item {
        id: area
        anchors.top: header.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Column {
            objectName: "logsEmptyState"
            visible: entries.count === 0
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 0

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 80
                height: 80
                SoftShadow {
                    target: circle
                    cornerRadius: circle.radius
                }
                Rectangle {
                    id: circle
                    anchors.fill: parent
                    radius: 40
                    color: AppTheme.surface
                    Glyph {
                        anchors.centerIn: parent
                        name: "document"
                        size: 36
                        color: AppTheme.hint
                    }
                }
            }
            Item { width: 1; height: 20 }
            Text {
                objectName: "logsEmptyTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: tab.l10n.logsEmpty
                color: AppTheme.primaryText
                font.pixelSize: 16
                font.weight: AppTheme.semiBold
            }
            Item { width: 1; height: 8 }
            Text {
                objectName: "logsEmptyHint"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: tab.l10n.logsEmptyHint
                color: AppTheme.secondaryText
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }

        ListView {
            id: list
            objectName: "logList"
            visible: entries.count > 0
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            clip: true
            model: entries
            boundsBehavior: Flickable.StopAtBounds
            footer: Item { width: 1; height: 100 }
            ScrollBar.vertical: ScrollBar {}

            delegate: Item {
                id: row
                required property string richText
                required property int index
                width: ListView.view.width
                height: line.implicitHeight + 16

                Text {
                    id: line
                    objectName: "logRow"
                    y: 8
                    width: parent.width
                    text: row.richText
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    font.family: (row.ListView.view.model as LogListModel).fontFamily
                    font.pixelSize: 12
                    lineHeight: 1.4
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: AppTheme.divider
                    visible: row.index < row.ListView.view.count - 1
                }
            }

            NumberAnimation {
                id: glide
                target: list
                property: "contentY"
                duration: 200
                easing.type: Easing.OutCubic
                onFinished: list.positionViewAtEnd()
            }
        }
    }

    SnackBar {
        id: notice
        objectName: "logsNotice"
        showMs: 1000
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
    }

    Component {
        id: clearDialog
        ConfirmDialog {
            objectName: "clearDialog"
            glyph: "trash"
            glyphColor: AppTheme.brand
            badgeColor: "#EBF4FA"
            confirmColor: AppTheme.brand
        }
    }
}
