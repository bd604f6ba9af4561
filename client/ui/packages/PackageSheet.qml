pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tunvexa

// The package sheet, at most half the window high, on the packages and the selection as they were when
// it opened. A tap on a row closes the sheet at once and then switches to that package (nothing for the
// selected one); dismissing the sheet changes nothing.
BottomSheet {
    id: sheet
    objectName: "packageSheet"

    readonly property AppLocalizations l10n: Shell.l10n

    // The row a tap chose, reported before the switch begins.
    signal choose(int row)

    maxHeightFraction: 0.5
    contentImplicitHeight: content.implicitHeight

    PackageSheetModel {
        id: packages
        auth: AuthService
        frozen: true
    }

    PackageSwitch {
        id: switcher
        controller: ConnectionController
    }

    Item {
        id: content
        anchors.fill: parent
        implicitHeight: header.height + 16 + list.contentHeight

        Column {
            id: header
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 4
            Text {
                objectName: "packageSheetTitle"
                width: parent.width
                text: sheet.l10n.selectPackage
                color: AppTheme.primaryText
                font.pixelSize: 18
                font.weight: AppTheme.semiBold
            }
            Text {
                objectName: "packageSheetHint"
                width: parent.width
                text: sheet.l10n.switchPackageHint
                color: AppTheme.hint
                font.pixelSize: 12
            }
        }

        ListView {
            id: list
            objectName: "packageList"
            anchors.top: header.bottom
            anchors.topMargin: 16
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            clip: true
            spacing: 8
            model: packages
            boundsBehavior: Flickable.StopAtBounds

            delegate: Rectangle {
                id: row
                required property int index
                required property string name
                required property bool isSelected
                required property var digits

                objectName: "packageRow_" + index
                width: ListView.view.width
                height: 48
                radius: 12
                color: isSelected ? Qt.rgba(AppTheme.brand.r, AppTheme.brand.g, AppTheme.brand.b, 0.1)
                                  : AppTheme.surface
                border.width: isSelected ? 1.5 : 1
                border.color: isSelected ? AppTheme.brand : AppTheme.divider

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 14
                    spacing: 10

                    DigitRow {
                        objectName: "packageOrdinal"
                        pictures: row.digits
                        size: 28
                    }
                    Text {
                        objectName: "packageName"
                        Layout.fillWidth: true
                        text: row.name
                        color: row.isSelected ? AppTheme.brand : AppTheme.primaryText
                        font.pixelSize: 15
                        font.weight: AppTheme.semiBold
                        elide: Text.ElideRight
                    }
                    Glyph {
                        objectName: "packageCheck"
                        visible: row.isSelected
                        name: "check"
                        size: 20
                        color: AppTheme.brand
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        sheet.close()
                        sheet.choose(row.index)
                        switcher.switchTo(packages, row.index)
                    }
                }
            }
        }
    }
}
