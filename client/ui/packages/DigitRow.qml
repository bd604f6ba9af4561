pragma ComponentBehavior: Bound

import QtQuick

// A number drawn with digit pictures: square pictures of side `size`, 2 pixels apart, as wide as they
// need.
Row {
    id: row

    // Picture addresses, one per digit, left to right.
    property var pictures: []
    property real size: 28

    spacing: 2

    Repeater {
        model: row.pictures
        delegate: Image {
            required property string modelData
            width: row.size
            height: row.size
            source: modelData
            sourceSize.width: row.size * 2
            sourceSize.height: row.size * 2
            fillMode: Image.PreserveAspectFit
            smooth: true
        }
    }
}
