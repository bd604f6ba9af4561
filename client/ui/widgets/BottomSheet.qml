import QtQuick
import QtQuick.Controls
import Tunvexa

// A modal sheet that rises from the bottom of the window over the dimmed window. It is as tall as its
// content up to `maxHeightFraction` of the window. A tap on the dimmed area, Escape, or dragging the
// sheet down closes it; the sheet removes itself once closed.
Popup {
    id: sheet

    default property alias content: body.data
    property real maxHeightFraction: 0.82
    // Height the content asks for; the sheet caps it.
    property real contentImplicitHeight: body.childrenRect.height
    readonly property real maxHeight: parent.height * maxHeightFraction
    // How far the sheet is dragged down below its resting place.
    property real dragOffset: 0

    parent: Overlay.overlay
    modal: true
    dim: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    x: 0
    width: parent.width
    height: Math.min(maxHeight, handle.height + contentImplicitHeight + bottomPadding)
    y: parent.height - height + dragOffset
    padding: 0
    bottomPadding: 24

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.3)
    }

    background: Rectangle {
        color: AppTheme.surface
        radius: 20
        // Only the top corners are round: the bottom edge sits on the window's edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }

    // Made here rather than in `contentItem`, whose value is made late, so that the ids inside exist
    // from the start.
    readonly property Item frame: Item {
        Item {
            id: handle
            objectName: "sheetHandle"
            width: parent.width
            height: 24
            Rectangle {
                anchors.centerIn: parent
                width: 36
                height: 4
                radius: 2
                color: AppTheme.divider
            }
            // The handle is where the sheet is dragged down: below it the content may scroll.
            MouseArea {
                id: dragArea
                objectName: "sheetDragArea"
                // Pointer positions are taken in the window, which does not move with the sheet.
                property real pressSceneY: 0
                property real pressOffset: 0
                anchors.fill: parent
                preventStealing: true
                onPressed: mouse => {
                    settle.stop()
                    pressSceneY = mapToItem(null, 0, mouse.y).y
                    pressOffset = sheet.dragOffset
                }
                onPositionChanged: mouse => {
                    sheet.dragOffset = Math.max(0, pressOffset + mapToItem(null, 0, mouse.y).y - pressSceneY)
                }
                onReleased: {
                    if (sheet.dragOffset > sheet.height / 4)
                        sheet.close()
                    else
                        settle.start()
                }
            }
        }

        Item {
            id: body
            anchors.top: handle.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
        }
    }

    contentItem: frame

    NumberAnimation {
        id: settle
        target: sheet
        property: "dragOffset"
        to: 0
        duration: 150
        easing.type: Easing.OutCubic
    }

    enter: Transition {
        NumberAnimation { property: "dragOffset"; from: sheet.height; to: 0; duration: 250; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "dragOffset"; to: sheet.height; duration: 200; easing.type: Easing.InCubic }
    }

    onClosed: destroy()
}
