import QtQuick
import Tunvexa

// The root of the window: the login screen while no account is signed in, the main tab screen while
// one is. The screen is made afresh on every switch, so nothing typed survives a logout.
Rectangle {
    id: app
    color: AppTheme.background

    Loader {
        id: screen
        objectName: "screenLoader"
        anchors.fill: parent
        sourceComponent: AuthService.isAuthenticated ? mainTabScreen : loginScreen
    }

    Component {
        id: loginScreen
        LoginScreen {}
    }

    Component {
        id: mainTabScreen
        MainTabScreen {}
    }
}
