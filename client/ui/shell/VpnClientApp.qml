import QtQuick
import Tunvexa

// The root of the window: the login screen while no account is signed in, the main tab screen while
// one is. The screen is made afresh on every switch, so nothing typed survives a logout. Screens are
// named by file so that only the one shown is compiled: start-up does not pay for the other.
Rectangle {
    id: app
    color: AppTheme.background

    Loader {
        id: screen
        objectName: "screenLoader"
        anchors.fill: parent
        source: AuthService.isAuthenticated ? "MainTabScreen.qml" : "../login/LoginScreen.qml"
    }
}
