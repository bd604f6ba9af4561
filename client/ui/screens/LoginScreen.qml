import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tunvexa

// Sign-in screen: e-mail, password and the login button; the session's error text below.
Rectangle {
    id: screen
    objectName: "loginScreen"
    color: AppTheme.surface

    readonly property AppLocalizations l10n: Shell.l10n

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 16

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: screen.l10n.appTitle
            font.pixelSize: 24
            font.weight: AppTheme.semiBold
        }

        TextField {
            id: email
            objectName: "emailField"
            Layout.fillWidth: true
            placeholderText: screen.l10n.email
            inputMethodHints: Qt.ImhEmailCharactersOnly
        }

        TextField {
            id: password
            objectName: "passwordField"
            Layout.fillWidth: true
            placeholderText: screen.l10n.password
            echoMode: TextInput.Password
            onAccepted: loginButton.clicked()
        }

        Text {
            objectName: "errorText"
            Layout.fillWidth: true
            visible: text.length > 0
            text: AuthService.errorMessage || ""
            color: AppTheme.error
            wrapMode: Text.Wrap
        }

        Button {
            id: loginButton
            objectName: "loginButton"
            Layout.fillWidth: true
            text: screen.l10n.login
            enabled: !AuthService.isLoading
            onClicked: {
                if (email.text.length > 0 && password.text.length > 0)
                    AuthService.login(email.text.trim(), password.text)
            }
        }
    }
}
