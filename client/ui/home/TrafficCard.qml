pragma ComponentBehavior: Bound

import QtQuick
import Tunvexa

// The live upload and download speed, side by side in one card.
Card {
    id: card

    property string downloadText
    property string uploadText
    property bool isConnected: false

    readonly property AppLocalizations l10n: Shell.l10n

    implicitHeight: 104

    component Half: Item {
        id: half
        property bool isDownload: false
        property string title
        property string value

        Column {
            anchors.centerIn: parent
            spacing: 10

            Row {
                spacing: 8
                anchors.horizontalCenter: parent.horizontalCenter

                Rectangle {
                    width: 22
                    height: 22
                    radius: 11
                    color: Qt.rgba(AppTheme.brand.r, AppTheme.brand.g, AppTheme.brand.b, 0.12)
                    anchors.verticalCenter: parent.verticalCenter
                    Glyph {
                        anchors.centerIn: parent
                        size: 14
                        name: half.isDownload ? "arrow_down" : "arrow_up"
                        color: AppTheme.brand
                    }
                }
                Text {
                    text: half.title
                    color: AppTheme.secondaryText
                    font.pixelSize: 13
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            Text {
                objectName: half.isDownload ? "downloadValue" : "uploadValue"
                text: half.value
                color: card.isConnected ? AppTheme.primaryText : AppTheme.hint
                font.pixelSize: 18
                font.weight: AppTheme.semiBold
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
    }

    Half {
        x: 0
        width: card.width / 2
        height: card.height
        title: card.l10n.upload
        value: card.uploadText
    }

    Rectangle {
        width: AppTheme.dividerThickness
        height: card.height - 40
        anchors.centerIn: parent
        color: AppTheme.divider
    }

    Half {
        x: card.width / 2
        width: card.width / 2
        height: card.height
        isDownload: true
        title: card.l10n.download
        value: card.downloadText
    }
}
