import QtQuick
import QtQuick.Layouts
import Tunvexa

// The first tab: quota, server, connect button and live speed, with the announcement card and the
// package selector above them when the account has something to show there. Every element follows
// the service it shows; the tab keeps no state of its own.
Item {
    id: tab
    objectName: "homeTab"

    readonly property AppLocalizations l10n: Shell.l10n

    HomeTabState {
        id: homeState
        objectName: "homeTabState"
        auth: AuthService
        subscription: SubscriptionService
        vpn: VpnService
        controller: ConnectionController
        health: TunnelHealthMonitor
        l10n: tab.l10n
        onServerNeeded: snackBar.show(tab.l10n.selectServerFirst)
    }

    QuotaCardModel {
        id: quota
        auth: AuthService
        l10n: tab.l10n
    }

    ServerCardModel {
        id: server
        subscription: SubscriptionService
        settings: SettingsService
    }

    // The server sheet, on the server selected now; its choice goes to `chooseNode` just before it
    // closes.
    Component {
        id: nodeSheet
        NodeSelectionModal {
            onSelect: nodeId => homeState.chooseNode(nodeId)
        }
    }

    function openNodeSheet() {
        const sheet = nodeSheet.createObject(tab, { selectedNodeId: homeState.selectedNodeId }) as NodeSelectionModal
        sheet.open()
        return sheet
    }

    function openPackageSheet() {
        return Modals.openPackageSheet(tab)
    }

    function showAnnouncementDetail(shown: announcement) {
        return Modals.showAnnouncementDetail(tab, shown)
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: 16
            width: scroller.width - 32
            height: Math.max(scroller.height, implicitHeight)
            spacing: 0

            Item { Layout.preferredHeight: 20 }

            // Announcement card: the first three announcements of the account. Made while shown, so that
            // its ticker stops when the account has none left.
            Loader {
                id: announcementPlace
                objectName: "announcementPlace"
                Layout.fillWidth: true
                Layout.preferredHeight: item ? (item as Item).implicitHeight : 0
                visible: homeState.showAnnouncementCard
                active: visible
                sourceComponent: AnnouncementCard {
                    onTapped: announcement => tab.showAnnouncementDetail(announcement)
                }
                // Bound from here, where the tab's state is in scope for the tools as well.
                Binding {
                    target: announcementPlace.item
                    property: "announcements"
                    value: homeState.shownAnnouncements
                }
            }
            Item { Layout.preferredHeight: 12; visible: announcementPlace.visible }

            // Package selector.
            Loader {
                id: packagePlace
                objectName: "packageSelectorPlace"
                Layout.fillWidth: true
                Layout.preferredHeight: item ? (item as Item).implicitHeight : 0
                visible: homeState.showPackageSelector
                active: visible
                sourceComponent: PackageSelector {
                    onTapped: () => tab.openPackageSheet()
                }
            }
            Item { Layout.preferredHeight: 12; visible: packagePlace.visible }

            QuotaCard {
                objectName: "quotaCard"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                packageName: quota.packageName
                progress: quota.progress
                usedText: quota.usedText
                totalText: quota.totalText
                resetText: quota.resetText
                daysLeft: quota.daysLeft
            }

            Item { Layout.preferredHeight: 12 }

            // Server card.
            Card {
                objectName: "serverCard"
                Layout.fillWidth: true
                Layout.preferredHeight: 48

                Row {
                    id: serverRow
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    // A long name stops short of the chevron.
                    anchors.right: parent.right
                    anchors.rightMargin: 44
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10

                    Glyph {
                        visible: !server.hasSelectedNode
                        name: "sparkle"
                        size: 22
                        color: AppTheme.brand
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    FlagIcon {
                        objectName: "serverFlag"
                        visible: server.hasSelectedNode
                        code: server.flag
                        size: 24
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "serverName"
                        width: serverRow.width - 42
                        text: server.hasSelectedNode ? server.name : tab.l10n.autoSelectNode
                        color: AppTheme.primaryText
                        font.pixelSize: 15
                        font.weight: AppTheme.semiBold
                        elide: Text.ElideRight
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }

                Glyph {
                    name: "chevron_up"
                    size: 20
                    color: AppTheme.hint
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                }

                MouseArea {
                    objectName: "serverCardArea"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: tab.openNodeSheet()
                }
            }

            BlockedCard {
                objectName: "blockedCard"
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.preferredHeight: implicitHeight
                visible: homeState.trafficBlocked
                message: tab.l10n.trafficBlocked
                reconnectText: tab.l10n.blockedReconnect
                disconnectText: tab.l10n.blockedDisconnect
                onReconnect: homeState.reconnectBlocked()
                onDisconnect: homeState.disconnectBlocked()
            }

            // The connect button, centred in all the height left over, and under it why the last
            // connect failed, or while connected how the last health check found the connection.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: powerButton.implicitHeight + 24
                                      + (connectFailure.visible ? connectFailure.height + 4 : 0)
                                      + (connectionHealth.visible ? connectionHealth.height + 4 : 0)
                PowerButton {
                    id: powerButton
                    objectName: "powerButton"
                    anchors.centerIn: parent
                    connectionState: homeState.connectionState
                    durationMs: homeState.connectedDurationMs
                    onTapped: homeState.handleVpnToggle()
                }
                Text {
                    id: connectFailure
                    objectName: "connectFailure"
                    anchors.top: powerButton.bottom
                    anchors.topMargin: 4
                    anchors.left: parent.left
                    anchors.right: parent.right
                    visible: text.length > 0
                    text: homeState.failureText
                    color: AppTheme.error
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                Text {
                    id: connectionHealth
                    objectName: "connectionHealth"
                    anchors.top: powerButton.bottom
                    anchors.topMargin: 4
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: text.length > 0
                    text: homeState.healthText
                    color: homeState.healthWarning ? AppTheme.warning : AppTheme.secondaryText
                    font.pixelSize: 13
                }
            }

            Item { Layout.preferredHeight: 12 }

            TrafficCard {
                objectName: "trafficCard"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                uploadText: homeState.uploadText
                downloadText: homeState.downloadText
                isConnected: homeState.isConnected
            }

            Item { Layout.preferredHeight: 12 }
        }
    }

    SnackBar {
        id: snackBar
        objectName: "snackBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
    }
}
