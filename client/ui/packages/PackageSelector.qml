import QtQuick
import QtQuick.Layouts
import Tunvexa

// The home tab's package card: the selected package's ordinal in digit pictures, its name ("--" when
// none is selected) and an upward chevron. A tap asks for the package sheet.
Card {
    id: card
    objectName: "packageSelector"

    readonly property AppLocalizations l10n: Shell.l10n

    signal tapped

    implicitHeight: 48

    PackageSheetModel {
        id: packages
        auth: AuthService
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 14
        spacing: 10

        DigitRow {
            objectName: "selectorOrdinal"
            pictures: packages.selectedDigits
            size: 30
        }
        Text {
            objectName: "selectorName"
            Layout.fillWidth: true
            text: packages.selectedName.length > 0 ? packages.selectedName : card.l10n.noValue
            color: AppTheme.primaryText
            font.pixelSize: 15
            font.weight: AppTheme.semiBold
            elide: Text.ElideRight
        }
        Glyph {
            name: "chevron_up"
            size: 20
            color: AppTheme.hint
        }
    }

    MouseArea {
        objectName: "selectorArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.tapped()
    }
}
