import QtQuick
import QtQuick.Controls
import Tunvexa

// A modal white card centred over the window, the window behind it dimmed. A tap outside the card
// closes it. The dialog removes itself once closed, so callers create it, open it and forget it.
Popup {
    id: dialog

    default property alias content: body.data
    // Upper bound of the card's height as a share of the window's height; 0 for no bound.
    property real maxHeightFraction: 0
    readonly property real maxBodyHeight: maxHeightFraction > 0
                                          ? parent.height * maxHeightFraction - topPadding - bottomPadding
                                          : Infinity

    parent: Overlay.overlay
    modal: true
    dim: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    width: 300
    padding: 24
    x: Math.round((parent.width - width) / 2)
    y: Math.round((parent.height - height) / 2)
    contentHeight: Math.min(body.childrenRect.height, maxBodyHeight)

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.3)
    }

    background: Card {}

    // Made here rather than in `contentItem`, whose value is made late, so that `body` exists from the
    // start.
    readonly property Item frame: Item {
        id: body
    }
    contentItem: frame

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
        NumberAnimation { property: "scale"; from: 0.95; to: 1; duration: 150; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
    }

    onClosed: destroy()
}
