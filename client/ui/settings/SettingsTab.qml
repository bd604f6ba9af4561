pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tunvexa

// The third tab: the signed-in account, the interface language, the routing mode, starting at login and
// connecting on start, the website, the version and the logout button. Every card follows the service
// it shows; the tab keeps nothing.
Rectangle {
    id: tab
    objectName: "settingsTab"
    color: AppTheme.background

    readonly property AppLocalizations l10n: Shell.l10n

    SettingsTabState {
        id: state
        auth: AuthService
        settings: SettingsService
        controller: ConnectionController
    }

    // The dialog keeps the texts of the language current when it opened.
    function showLogoutModal() {
        const dialog = logoutDialog.createObject(tab, {
            "title": l10n.logout,
            "message": l10n.logoutConfirm,
            "cancelText": l10n.cancel,
            "confirmText": l10n.logout
        }) as ConfirmDialog
        dialog.open()
        return dialog
    }

    Text {
        id: title
        objectName: "settingsTitle"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 20
        anchors.leftMargin: 24
        height: 48
        verticalAlignment: Text.AlignVCenter
        text: tab.l10n.settings
        color: AppTheme.primaryText
        font.pixelSize: 20
        font.weight: AppTheme.semiBold
    }

    Flickable {
        id: scroller
        objectName: "settingsScroller"
        anchors.top: title.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: column.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: 16
            width: scroller.width - 32
            spacing: 12

            // User card.
            Card {
                objectName: "userCard"
                Layout.fillWidth: true
                Layout.preferredHeight: 72

                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 14

                    Rectangle {
                        width: 44
                        height: 44
                        radius: 22
                        color: AppTheme.brand
                        Glyph {
                            anchors.centerIn: parent
                            name: "person"
                            size: 24
                            color: AppTheme.surface
                        }
                    }
                    Text {
                        objectName: "userEmail"
                        width: parent.width - 58
                        anchors.verticalCenter: parent.verticalCenter
                        text: state.email.length > 0 ? state.email : tab.l10n.noValue
                        color: AppTheme.primaryText
                        font.pixelSize: 16
                        font.weight: AppTheme.semiBold
                        elide: Text.ElideRight
                    }
                }
            }

            ToggleCard {
                objectName: "languageCard"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                title: tab.l10n.language
                options: [
                    { "label": tab.l10n.chinese, "value": "zh" },
                    { "label": tab.l10n.english, "value": "en" }
                ]
                selectedValue: SettingsService.localeCode
                onChosen: value => state.chooseLocale(value)
            }

            ToggleCard {
                objectName: "modeCard"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                title: tab.l10n.vpnMode
                options: [
                    { "label": tab.l10n.smartMode, "subtitle": tab.l10n.smartModeHint, "value": "smart" },
                    { "label": tab.l10n.globalMode, "subtitle": tab.l10n.globalModeHint, "value": "global" }
                ]
                selectedValue: SettingsService.routingMode
                onChosen: value => state.chooseMode(value)
            }

            // Start at login and connect on start.
            Card {
                objectName: "startCard"
                Layout.fillWidth: true
                Layout.preferredHeight: startColumn.implicitHeight + 12

                ColumnLayout {
                    id: startColumn
                    x: 16
                    y: 6
                    width: parent.width - 32
                    spacing: 0

                    SwitchRow {
                        objectName: "startAtLoginRow"
                        Layout.fillWidth: true
                        title: tab.l10n.startAtLogin
                        hint: tab.l10n.startAtLoginHint
                        checked: SettingsService.startAtLogin
                        onToggled: wanted => state.setStartAtLogin(wanted)
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: AppTheme.dividerThickness
                        color: AppTheme.divider
                    }
                    SwitchRow {
                        objectName: "connectOnStartRow"
                        Layout.fillWidth: true
                        title: tab.l10n.connectOnStart
                        hint: tab.l10n.connectOnStartHint
                        checked: SettingsService.connectOnStart
                        onToggled: wanted => state.setConnectOnStart(wanted)
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: AppTheme.dividerThickness
                        color: AppTheme.divider
                    }
                    SwitchRow {
                        objectName: "blockWhenTunnelDropsRow"
                        Layout.fillWidth: true
                        title: tab.l10n.blockWhenTunnelDrops
                        hint: tab.l10n.blockWhenTunnelDropsHint
                        checked: SettingsService.blockWhenTunnelDrops
                        onToggled: wanted => state.setBlockWhenTunnelDrops(wanted)
                    }
                    SwitchRow {
                        objectName: "blockAllowsLocalNetworkRow"
                        Layout.fillWidth: true
                        visible: SettingsService.blockWhenTunnelDrops
                        title: tab.l10n.blockAllowsLocalNetwork
                        hint: tab.l10n.blockAllowsLocalNetworkHint
                        checked: SettingsService.blockAllowsLocalNetwork
                        onToggled: wanted => state.setBlockAllowsLocalNetwork(wanted)
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: AppTheme.dividerThickness
                        color: AppTheme.divider
                    }
                    SwitchRow {
                        objectName: "checkHealthRow"
                        Layout.fillWidth: true
                        title: tab.l10n.checkHealth
                        hint: tab.l10n.checkHealthHint
                        checked: SettingsService.checkHealth
                        onToggled: wanted => state.setCheckHealth(wanted)
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: AppTheme.dividerThickness
                        color: AppTheme.divider
                    }
                    SwitchRow {
                        objectName: "testThroughProtocolRow"
                        Layout.fillWidth: true
                        title: tab.l10n.testThroughProtocol
                        hint: tab.l10n.testThroughProtocolHint
                        checked: SettingsService.testThroughProtocol
                        onToggled: wanted => state.setTestThroughProtocol(wanted)
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: AppTheme.dividerThickness
                        color: AppTheme.divider
                    }
                    SwitchRow {
                        objectName: "switchServerAutomaticallyRow"
                        Layout.fillWidth: true
                        title: tab.l10n.switchServerAutomatically
                        hint: tab.l10n.switchServerAutomaticallyHint
                        checked: SettingsService.switchServerAutomatically
                        onToggled: wanted => state.setSwitchServerAutomatically(wanted)
                    }
                }
            }

            // Website row.
            Card {
                objectName: "websiteRow"
                Layout.fillWidth: true
                Layout.preferredHeight: 64

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 14
                    spacing: 12

                    Text {
                        text: "\u{1F310}"
                        font.pixelSize: 20
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "websiteTitle"
                            width: parent.width
                            text: tab.l10n.officialWebsite
                            color: AppTheme.primaryText
                            font.pixelSize: 14
                            font.weight: AppTheme.semiBold
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "websiteLabel"
                            width: parent.width
                            text: state.websiteLabel
                            color: AppTheme.secondaryText
                            font.pixelSize: 12
                            elide: Text.ElideRight
                        }
                    }
                    Glyph {
                        name: "chevron_right"
                        size: 20
                        color: AppTheme.hint
                    }
                }

                MouseArea {
                    objectName: "websiteArea"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: state.openWebsite()
                }
            }

            Text {
                objectName: "versionLine"
                Layout.fillWidth: true
                Layout.topMargin: 32 - column.spacing
                Layout.bottomMargin: 32 - column.spacing
                horizontalAlignment: Text.AlignHCenter
                text: tab.l10n.versionLine(state.version)
                color: AppTheme.hint
                font.pixelSize: 12
            }

            // Logout button.
            Card {
                objectName: "logoutButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 52

                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    Glyph {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "logout"
                        size: 20
                        color: AppTheme.error
                    }
                    Text {
                        objectName: "logoutLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: tab.l10n.logout
                        color: AppTheme.error
                        font.pixelSize: 16
                        font.weight: AppTheme.semiBold
                    }
                }

                MouseArea {
                    objectName: "logoutArea"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: tab.showLogoutModal()
                }
            }
        }
    }

    Component {
        id: logoutDialog
        ConfirmDialog {
            objectName: "logoutDialog"
            glyph: "logout"
            glyphColor: AppTheme.error
            badgeColor: Qt.rgba(AppTheme.error.r, AppTheme.error.g, AppTheme.error.b, 0.08)
            confirmColor: AppTheme.error
            onConfirmed: state.logout()
        }
    }
}
