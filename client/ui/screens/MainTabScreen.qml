import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tunvexa

// The signed-in screen: the home, logs and settings tabs.
Rectangle {
    id: screen
    objectName: "mainTabScreen"
    color: AppTheme.background

    readonly property AppLocalizations l10n: Shell.l10n

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: screen.l10n.home
            font.pixelSize: AppTheme.appBarTitleSize
            font.weight: AppTheme.semiBold
        }

        Button {
            objectName: "logoutButton"
            Layout.alignment: Qt.AlignHCenter
            text: screen.l10n.logout
            onClicked: AuthService.logout()
        }
    }
}
