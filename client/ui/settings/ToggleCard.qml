pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tunvexa

// A white card with a title and one row of equal segments, one per option; the option whose value is
// `selectedValue` is filled with the brand colour. When some option has a subtitle, a row of subtitles
// goes under the segments. A tap on a segment reports its value, also when it is already selected.
Card {
    id: card

    property string title
    // [{ label, subtitle (optional), value }], in the order shown.
    property var options: []
    property string selectedValue

    signal chosen(string value)

    readonly property ToggleCardModel model: ToggleCardModel {
        options: card.options
        selectedValue: card.selectedValue
    }

    implicitHeight: column.implicitHeight + 32

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 12

        Text {
            objectName: "toggleTitle"
            text: card.title
            color: AppTheme.primaryText
            font.pixelSize: 14
            font.weight: AppTheme.semiBold
        }

        GridLayout {
            Layout.fillWidth: true
            columns: Math.max(1, card.options.length)
            columnSpacing: 8
            rowSpacing: 6

            Repeater {
                model: card.options
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    readonly property bool selected: card.model.selectedIndex === index

                    objectName: "toggleSegment_" + modelData.value
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 40
                    Layout.row: 0
                    Layout.column: index
                    radius: 10
                    color: selected ? AppTheme.brand : AppTheme.background
                    Behavior on color { ColorAnimation { duration: 150 } }

                    Text {
                        anchors.centerIn: parent
                        width: parent.width - 12
                        horizontalAlignment: Text.AlignHCenter
                        text: parent.modelData.label
                        color: parent.selected ? AppTheme.surface : AppTheme.secondaryText
                        font.pixelSize: 14
                        font.weight: AppTheme.semiBold
                        elide: Text.ElideRight
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: card.chosen(parent.modelData.value)
                    }
                }
            }

            Repeater {
                model: card.model.hasSubtitles ? card.options : []
                delegate: Text {
                    required property var modelData
                    required property int index
                    objectName: "toggleSubtitle_" + modelData.value
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.row: 1
                    Layout.column: index
                    horizontalAlignment: Text.AlignHCenter
                    text: modelData.subtitle || ""
                    color: AppTheme.hint
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
