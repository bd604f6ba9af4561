import QtQuick
import QtQuick.Layouts
import Tunvexa

// One server of the server sheet: flag, name and latency, a divider and a chevron. The selected server's
// card is brand-coloured with white content; the look changes over 200 ms. An unavailable server is
// greyed, shows `note` under its name in place of its latency and takes no taps. The note itself is not
// greyed, so that the reason stays readable. Beside the latency, `verdictText` tells whether a real request
// got through the server; it waits while the spinner turns.
Rectangle {
    id: card

    property string flag
    property string name
    property bool selected: false
    // The latency place: a spinner, or a text (empty for nothing) in its colour and weight.
    property bool spinning: false
    property string latencyText
    property color latencyColor
    property bool latencyBold: false
    // The protocol verdict (empty for none) in its colour.
    property string verdictText
    property color verdictColor
    property bool available: true
    property string note

    signal tapped

    readonly property real greying: available ? 1 : 0.5

    implicitHeight: Math.max(48, texts.implicitHeight + 16)
    radius: 12
    color: selected ? AppTheme.brand : AppTheme.surface
    border.width: selected ? 0 : 1
    border.color: AppTheme.divider
    Behavior on color { ColorAnimation { duration: 200 } }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10

        FlagIcon {
            objectName: "locationFlag"
            opacity: card.greying
            Layout.preferredWidth: 32
            Layout.preferredHeight: 24
            code: card.flag
            size: 24
        }

        // An unavailable server shows its whole name with the reason under it, both wrapped: the row
        // grows rather than cut either short.
        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            spacing: 2

            Text {
                objectName: "locationName"
                Layout.fillWidth: true
                opacity: card.greying
                text: card.name
                color: card.selected ? AppTheme.surface : AppTheme.primaryText
                Behavior on color { ColorAnimation { duration: 200 } }
                font.pixelSize: 15
                font.weight: AppTheme.semiBold
                elide: card.available ? Text.ElideRight : Text.ElideNone
                wrapMode: card.available ? Text.NoWrap : Text.Wrap
            }

            Text {
                objectName: "locationNote"
                visible: !card.available
                Layout.fillWidth: true
                text: card.note
                color: AppTheme.secondaryText
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
        }

        Spinner {
            objectName: "locationSpinner"
            visible: card.available && card.spinning
            size: 14
            color: AppTheme.hint
        }

        Text {
            objectName: "locationVerdict"
            visible: card.available && !card.spinning && text.length > 0
            text: card.verdictText
            color: card.verdictColor
            font.pixelSize: 12
        }

        Text {
            objectName: "locationLatency"
            visible: card.available && !card.spinning && text.length > 0
            text: card.latencyText
            color: card.latencyColor
            font.pixelSize: 13
            font.bold: card.latencyBold
        }

        Rectangle {
            opacity: card.greying
            Layout.preferredWidth: 1
            Layout.preferredHeight: 20
            color: card.selected ? Qt.rgba(1, 1, 1, 0.4) : AppTheme.divider
        }

        Glyph {
            opacity: card.greying
            name: "chevron_right"
            size: 18
            color: card.selected ? AppTheme.surface : AppTheme.hint
        }
    }

    MouseArea {
        objectName: "locationArea"
        anchors.fill: parent
        enabled: card.available
        cursorShape: Qt.PointingHandCursor
        onClicked: card.tapped()
    }
}
