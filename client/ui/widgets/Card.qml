import QtQuick
import Qt5Compat.GraphicalEffects
import Tunvexa

// A white card in the standard card decoration (white fill, corner radius 16, the soft card shadow).
// Children are placed inside the card.
Item {
    id: card

    default property alias content: body.data
    property alias color: fill.color
    property alias radius: fill.radius

    DropShadow {
        anchors.fill: fill
        source: fill
        horizontalOffset: AppTheme.cardShadow.offsetX
        verticalOffset: AppTheme.cardShadow.offsetY
        radius: AppTheme.cardShadow.blurRadius
        samples: 2 * radius + 1
        color: AppTheme.cardShadow.color
        cached: true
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
