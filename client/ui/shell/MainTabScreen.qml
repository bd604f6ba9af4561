pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tunvexa

// The signed-in screen: the home, logs and settings tabs above the tab bar. All three tabs are made
// once with the screen and stay alive while another is shown, so each keeps its own state.
Rectangle {
    id: screen
    objectName: "mainTabScreen"
    color: AppTheme.background

    readonly property AppLocalizations l10n: Shell.l10n
    property int currentIndex: 0

    StackLayout {
        id: tabs
        objectName: "tabs"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: tabBar.top
        currentIndex: screen.currentIndex

        HomeTab {
            objectName: "homeTab"
        }
        LogsTab {
            objectName: "logsTab"
        }
        SettingsTab {
            objectName: "settingsTab"
        }
    }

    component TabItem: Item {
        id: item
        property int index
        property string outline
        property string filled
        property string label
        readonly property bool selected: screen.currentIndex === index
        readonly property color tint: selected ? AppTheme.navigationSelected : AppTheme.navigationUnselected

        Column {
            anchors.centerIn: parent
            spacing: 3
            Glyph {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 24
                name: item.selected ? item.filled : item.outline
                color: item.tint
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: item.label
                color: item.tint
                font.pixelSize: AppTheme.navigationLabelSize
                font.weight: AppTheme.semiBold
            }
        }

        MouseArea {
            objectName: "tabArea"
            anchors.fill: parent
            onClicked: screen.currentIndex = item.index
        }
    }

    Rectangle {
        id: tabBar
        objectName: "tabBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 56
        color: AppTheme.navigationBarBackground

        Item {
            anchors.fill: parent
            TabItem {
                objectName: "homeTabItem"
                x: 0
                width: tabBar.width / 3
                height: tabBar.height
                index: 0
                outline: "home"
                filled: "home_filled"
                label: screen.l10n.home
            }
            TabItem {
                objectName: "logsTabItem"
                x: tabBar.width / 3
                width: tabBar.width / 3
                height: tabBar.height
                index: 1
                outline: "document"
                filled: "document_filled"
                label: screen.l10n.logs
            }
            TabItem {
                objectName: "settingsTabItem"
                x: tabBar.width * 2 / 3
                width: tabBar.width / 3
                height: tabBar.height
                index: 2
                outline: "gear"
                filled: "gear_filled"
                label: screen.l10n.settings
            }
        }
    }
}
