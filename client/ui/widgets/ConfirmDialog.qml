import QtQuick
import QtQuick.Layouts
import Tunvexa

// A question with a cancel and a confirming button: a round badge with a picture, a title, an
// explanation, and the two buttons side by side. The texts are given when the dialog is made, so a
// change of language while it is open does not change them. Confirming closes the dialog and then runs
// `confirmed`.
ModalDialog {
    id: dialog

    property string title
    property string message
    property string cancelText
    property string confirmText
    property string glyph
    property color glyphColor: AppTheme.brand
    property color badgeColor: "#EBF4FA"
    property color confirmColor: AppTheme.brand

    signal confirmed

    ColumnLayout {
        width: parent.width
        spacing: 0

        Rectangle {
            objectName: "dialogBadge"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 56
            Layout.preferredHeight: 56
            radius: 28
            color: dialog.badgeColor
            Glyph {
                anchors.centerIn: parent
                name: dialog.glyph
                size: 28
                color: dialog.glyphColor
            }
        }

        Text {
            objectName: "dialogTitle"
            Layout.topMargin: 16
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: dialog.title
            color: AppTheme.primaryText
            font.pixelSize: 18
            font.weight: AppTheme.semiBold
            wrapMode: Text.Wrap
        }

        Text {
            objectName: "dialogMessage"
            Layout.topMargin: 8
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: dialog.message
            color: AppTheme.secondaryText
            font.pixelSize: 14
            lineHeight: 1.3
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.topMargin: 24
            Layout.fillWidth: true
            spacing: 12

            DialogButton {
                objectName: "dialogCancel"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: dialog.cancelText
                fill: AppTheme.background
                textColor: AppTheme.secondaryText
                onClicked: dialog.close()
            }
            DialogButton {
                objectName: "dialogConfirm"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: dialog.confirmText
                fill: dialog.confirmColor
                textColor: AppTheme.surface
                glow: true
                onClicked: {
                    dialog.close()
                    dialog.confirmed()
                }
            }
        }
    }
}
