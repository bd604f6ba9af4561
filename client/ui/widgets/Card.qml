import QtQuick
import Tunvexa

// A white card in the standard card decoration (white fill, corner radius 16, the soft card shadow).
// Children are placed inside the card.
Item {
    id: card

    default property alias content: body.data
    property alias color: fill.color
    property alias radius: fill.radius

    SoftShadow {
        target: fill
        cornerRadius: fill.radius
    }

    Rectangle {
        id: fill
        anchors.fill: parent
        radius: AppTheme.cardDecoration.radius
        color: AppTheme.cardDecoration.color
    }

    Item {
        id: body
        anchors.fill: parent
    }
}
