import QtQuick
import Tunvexa

// The package name, the traffic used against the allowance, the days until the traffic resets and
// the days until the account expires.
Card {
    id: card

    property string packageName
    property real progress: 0
    property string usedText
    property string totalText
    // Empty when there is no reset date.
    property string resetText
    // Negative when no expiry line is shown.
    property int daysLeft: -1

    readonly property AppLocalizations l10n: Shell.l10n

    implicitHeight: content.implicitHeight + 32

    Column {
        id: content
        x: 16
        y: 16
        width: card.width - 32
        spacing: 10

        Text {
            objectName: "quotaPackageName"
            width: parent.width
            text: card.packageName
            color: AppTheme.primaryText
            font.pixelSize: 16
            font.weight: AppTheme.semiBold
            elide: Text.ElideRight
        }

        Rectangle {
            objectName: "quotaTrack"
            width: parent.width
            height: 6
            radius: 3
            color: AppTheme.divider

            Rectangle {
                objectName: "quotaFill"
                height: parent.height
                radius: 3
                width: parent.width * card.progress
                visible: card.progress > 0
                color: AppTheme.brand
            }
        }

        Item {
            width: parent.width
            height: Math.max(used.implicitHeight, total.implicitHeight)
            Text {
                id: used
                objectName: "quotaUsed"
                text: card.usedText
                color: AppTheme.primaryText
                font.pixelSize: 14
                font.bold: true
                anchors.left: parent.left
                anchors.baseline: parent.bottom
                anchors.baselineOffset: -4
            }
            Text {
                id: total
                objectName: "quotaTotal"
                text: card.totalText
                color: AppTheme.secondaryText
                font.pixelSize: 12
                anchors.right: parent.right
                anchors.baseline: used.baseline
            }
        }

        Item {
            width: parent.width
            height: Math.max(reset.implicitHeight, expiry.implicitHeight)
            visible: card.resetText.length > 0 || card.daysLeft >= 0
            Text {
                id: reset
                objectName: "quotaReset"
                text: card.resetText
                color: AppTheme.secondaryText
                font.pixelSize: 12
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
            }
            Row {
                id: expiry
                objectName: "quotaExpiry"
                visible: card.daysLeft >= 0
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: card.l10n.expiresInPrefix
                    color: AppTheme.secondaryText
                    font.pixelSize: 12
                    anchors.baseline: days.baseline
                }
                Text {
                    id: days
                    objectName: "quotaDaysLeft"
                    text: card.daysLeft
                    color: AppTheme.brand
                    font.pixelSize: 14
                    font.bold: true
                }
                Text {
                    text: card.l10n.expiresInSuffix
                    color: AppTheme.secondaryText
                    font.pixelSize: 12
                    anchors.baseline: days.baseline
                }
            }
        }
    }
}
