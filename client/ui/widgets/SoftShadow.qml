import QtQuick
import Tunvexa

// The soft shadow of a rounded rectangle, laid under `target` (an item in the same coordinates): a shared
// nine-patch picture stretched to the target's size grown by `grow` on every side, moved by the offsets.
// As a glow it spreads beyond the target by `blurRadius`.
BorderImage {
    id: shadow

    required property Item target
    property real cornerRadius: AppTheme.cardDecoration.radius
    property int blurRadius: AppTheme.cardShadow.blurRadius
    property color color: AppTheme.cardShadow.color
    property real offsetX: AppTheme.cardShadow.offsetX
    property real offsetY: AppTheme.cardShadow.offsetY
    property real grow: 0

    readonly property int _corner: Math.round(cornerRadius + grow)

    x: target.x + offsetX - grow - blurRadius
    y: target.y + offsetY - grow - blurRadius
    width: target.width + 2 * (grow + blurRadius)
    height: target.height + 2 * (grow + blurRadius)
    border.left: blurRadius + _corner
    border.right: blurRadius + _corner
    border.top: blurRadius + _corner
    border.bottom: blurRadius + _corner
    source: "image://shadow/" + _corner + "/" + blurRadius + "/" + AppTheme.pictureColour(color)
    smooth: true
}
