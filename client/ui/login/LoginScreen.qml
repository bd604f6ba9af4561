pragma ComponentBehavior: Bound

import QtQuick
import Tunvexa

// Sign-in screen: logo, title, tagline, e-mail and password, the session's error text and the login
// button. A successful login needs no navigation: the shell swaps this screen for the main tab screen.
Rectangle {
    id: screen
    objectName: "loginScreen"
    color: AppTheme.surface

    readonly property AppLocalizations l10n: Shell.l10n
    property bool obscurePassword: true
    // Start-up is trying the stored credentials: the form waits until that ends, in the main screen or
    // here with the session's error.
    readonly property bool signingIn: AuthService.isAutoLoggingIn

    // The keyboard starts in the e-mail field whenever the form is there to type in.
    function focusForm() {
        if (!signingIn)
            emailField.input.forceActiveFocus()
    }
    Component.onCompleted: focusForm()
    onSigningInChanged: focusForm()

    LoginScreenState {
        id: loginState
        controller: ConnectionController
        l10n: screen.l10n
    }

    function handleLogin() {
        loginState.handleLogin(emailField.text, passwordField.text)
    }

    function followEnter(step) {
        if (step === LoginScreenState.FocusEmail)
            emailField.input.forceActiveFocus()
        else if (step === LoginScreenState.FocusPassword)
            passwordField.input.forceActiveFocus()
        else
            handleLogin()
    }

    // One grey rounded input box without any border: a leading picture, the text, an optional trailing
    // element, and the validation message attached at zero size.
    component InputField: Rectangle {
        id: field
        property alias text: input.text
        property alias placeholderText: placeholder.text
        property alias echoMode: input.echoMode
        property alias inputMethodHints: input.inputMethodHints
        property alias input: input
        property string icon
        property string validationMessage
        // The trailing element, if any; it sits at the right end, vertically centred.
        property alias trailing: trailingSlot.data
        signal accepted

        implicitHeight: 52
        radius: 16
        color: AppTheme.background

        // A press anywhere in the grey box, the icon and the margins included, goes to the text.
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.IBeamCursor
            onPressed: input.forceActiveFocus()
        }

        Glyph {
            id: leading
            name: field.icon
            size: 20
            color: AppTheme.hint
            x: 16
            anchors.verticalCenter: parent.verticalCenter
        }

        TextInput {
            id: input
            anchors.left: leading.right
            anchors.leftMargin: 14
            anchors.right: trailingSlot.left
            anchors.rightMargin: 6
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            verticalAlignment: TextInput.AlignVCenter
            font.pixelSize: 15
            color: AppTheme.primaryText
            selectionColor: AppTheme.brand
            selectByMouse: true
            activeFocusOnTab: true
            clip: true
            onAccepted: field.accepted()

            Text {
                id: placeholder
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: input.text.length === 0 && input.preeditText.length === 0
                font: input.font
                color: AppTheme.hint
                elide: Text.ElideRight
            }
        }

        Item {
            id: trailingSlot
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            width: children.length > 0 ? children[0].implicitWidth : 8
            height: children.length > 0 ? children[0].implicitHeight : 0
        }

        Text {
            objectName: "validationMessage"
            width: 0
            height: 0
            clip: true
            text: field.validationMessage
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            x: 24
            width: scroller.width - 48
            y: (scroller.contentHeight - implicitHeight) / 2
            spacing: 0

            Image {
                objectName: "logo"
                width: 80
                height: 80
                sourceSize.width: 160
                sourceSize.height: 160
                source: "qrc:/assets/icons/logo.png"
                fillMode: Image.PreserveAspectFit
                anchors.horizontalCenter: parent.horizontalCenter
            }

            Item { width: 1; height: 20 }

            Text {
                text: screen.l10n.appTitle
                color: AppTheme.primaryText
                font.pixelSize: 24
                font.weight: AppTheme.semiBold
                anchors.horizontalCenter: parent.horizontalCenter
            }

            Item { width: 1; height: 8 }

            Text {
                text: screen.l10n.loginTagline
                color: AppTheme.secondaryText
                font.pixelSize: 14
                anchors.horizontalCenter: parent.horizontalCenter
            }

            Item { width: 1; height: 40 }

            Column {
                objectName: "signingIn"
                width: parent.width
                visible: screen.signingIn
                spacing: 16

                Spinner {
                    size: 28
                    color: AppTheme.brand
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Text {
                    objectName: "signingInText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: screen.l10n.signingIn
                    color: AppTheme.secondaryText
                    font.pixelSize: 14
                }
            }

            Column {
                objectName: "loginForm"
                width: parent.width
                visible: !screen.signingIn

                InputField {
                    id: emailField
                    objectName: "emailField"
                    width: parent.width
                    icon: "mail"
                    placeholderText: screen.l10n.email
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    validationMessage: loginState.emailMessage
                    onAccepted: screen.followEnter(loginState.enterInEmail(passwordField.text))
                }

                Item { width: 1; height: 16 }

                InputField {
                    id: passwordField
                    objectName: "passwordField"
                    width: parent.width
                    icon: "lock"
                    placeholderText: screen.l10n.password
                    echoMode: screen.obscurePassword ? TextInput.Password : TextInput.Normal
                    validationMessage: loginState.passwordMessage
                    onAccepted: screen.followEnter(loginState.enterInPassword(emailField.text))
                    trailing: Item {
                        objectName: "eyeButton"
                        implicitWidth: 36
                        implicitHeight: 36
                        Glyph {
                            anchors.centerIn: parent
                            size: 20
                            name: screen.obscurePassword ? "eye_off" : "eye"
                            color: AppTheme.hint
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: screen.obscurePassword = !screen.obscurePassword
                        }
                    }
                }

                Item { width: 1; height: 16; visible: errorBox.visible }

                Rectangle {
                    id: errorBox
                    objectName: "errorBox"
                    width: parent.width
                    height: errorText.implicitHeight + 24
                    visible: AuthService.errorMessage !== undefined && AuthService.errorMessage !== null
                             && AuthService.errorMessage !== ""
                    radius: 12
                    color: Qt.rgba(AppTheme.error.r, AppTheme.error.g, AppTheme.error.b, 0.08)

                    Glyph {
                        id: errorIcon
                        name: "error"
                        size: 20
                        color: AppTheme.error
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        id: errorText
                        objectName: "errorText"
                        anchors.left: errorIcon.right
                        anchors.leftMargin: 8
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: errorBox.visible ? AuthService.errorMessage : ""
                        color: AppTheme.error
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }

                Item { width: 1; height: 24 }

                Rectangle {
                    id: loginButton
                    objectName: "loginButton"
                    width: parent.width
                    height: 48
                    radius: AppTheme.buttonRadius
                    color: activeFocus ? Qt.darker(AppTheme.brand, 1.2) : AppTheme.brand
                    activeFocusOnTab: true
                    Keys.onReturnPressed: loginButton.press()
                    Keys.onEnterPressed: loginButton.press()
                    Keys.onSpacePressed: loginButton.press()

                    function press() {
                        if (!AuthService.isLoading)
                            screen.handleLogin()
                    }

                    Text {
                        objectName: "loginLabel"
                        anchors.centerIn: parent
                        visible: !AuthService.isLoading
                        text: screen.l10n.login
                        color: AppTheme.surface
                        font.pixelSize: AppTheme.buttonLabelSize
                        font.weight: AppTheme.semiBold
                    }

                    Spinner {
                        objectName: "loginProgress"
                        anchors.centerIn: parent
                        size: 22
                        lineWidth: 2.5
                        color: AppTheme.surface
                        visible: AuthService.isLoading
                    }

                    MouseArea {
                        anchors.fill: parent
                        enabled: !AuthService.isLoading
                        cursorShape: Qt.PointingHandCursor
                        onClicked: screen.handleLogin()
                    }
                }
            }
        }
    }
}
