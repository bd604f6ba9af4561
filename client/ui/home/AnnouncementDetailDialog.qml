import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tunvexa

// One announcement in full: a round megaphone badge (red when urgent), the title, the date when there
// is one, the content (scrolling when long) and a close button. A tap outside closes it too.
ModalDialog {
    id: dialog
    objectName: "announcementDetail"

    property announcement announcement
    readonly property bool urgent: announcement.urgent
    readonly property color accent: urgent ? AppTheme.error : AppTheme.brand
    readonly property AppLocalizations l10n: Shell.l10n

    maxHeightFraction: 0.6

    ColumnLayout {
        id: column
        width: parent.width
        height: Math.min(implicitHeight, dialog.maxBodyHeight)
        spacing: 0

        Rectangle {
            objectName: "detailBadge"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 56
            Layout.preferredHeight: 56
            radius: 28
            color: Qt.rgba(dialog.accent.r, dialog.accent.g, dialog.accent.b, 0.1)
            Glyph {
                objectName: "detailMegaphone"
                anchors.centerIn: parent
                name: "megaphone"
                size: 28
                color: dialog.accent
            }
        }

        Text {
            objectName: "detailTitle"
            Layout.topMargin: 16
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: dialog.announcement.title
            color: AppTheme.primaryText
            font.pixelSize: 18
            font.weight: AppTheme.semiBold
            wrapMode: Text.Wrap
        }

        Text {
            objectName: "detailDate"
            Layout.topMargin: 6
            Layout.fillWidth: true
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: dialog.announcement.date
            color: AppTheme.hint
            font.pixelSize: 12
        }

        Flickable {
            id: scroller
            objectName: "detailScroller"
            Layout.topMargin: 16
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentText.implicitHeight
            Layout.minimumHeight: Math.min(contentText.implicitHeight, 48)
            contentWidth: width
            contentHeight: contentText.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {}

            Text {
                id: contentText
                objectName: "detailContent"
                width: scroller.width
                text: dialog.announcement.content
                color: AppTheme.secondaryText
                font.pixelSize: 14
                lineHeight: 1.6
                wrapMode: Text.Wrap
            }
        }

        DialogButton {
            objectName: "detailClose"
            Layout.topMargin: 20
            Layout.fillWidth: true
            text: dialog.l10n.close
            fill: AppTheme.brand
            textColor: AppTheme.surface
            onClicked: dialog.close()
        }
    }
}
