import QtQuick
import QtQuick.Layouts
import Tunvexa

// One line of the announcement ticker: a megaphone, the title, the date when there is one and a
// chevron. An urgent announcement has a red megaphone and a red title.
Item {
    id: item

    // An empty one shows nothing.
    property announcement announcement
    readonly property bool urgent: announcement.urgent

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 12
        spacing: 8

        Glyph {
            objectName: "itemMegaphone"
            name: "megaphone"
            size: 18
            color: item.urgent ? AppTheme.error : AppTheme.brand
        }
        Text {
            objectName: "itemTitle"
            Layout.fillWidth: true
            text: item.announcement.title
            color: item.urgent ? AppTheme.error : AppTheme.primaryText
            font.pixelSize: 14
            font.weight: AppTheme.semiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "itemDate"
            visible: text.length > 0
            text: item.announcement.date
            color: AppTheme.hint
            font.pixelSize: 11
        }
        Glyph {
            name: "chevron_right"
            size: 16
            color: AppTheme.hint
        }
    }
}
