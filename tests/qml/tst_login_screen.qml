import QtQuick
import QtTest
import Tunvexa

Item {
    id: root
    width: 404
    height: 858

    Component {
        id: screenComponent
        LoginScreen {
            anchors.fill: parent
        }
    }

    SignalSpy {
        id: sessionChanges
        target: AuthService
        signalName: "changed"
    }

    TestCase {
        name: "LoginScreen"
        when: windowShown

        property var screen

        function init() {
            QmlTestHarness.setLocale("en")
            screen = createTemporaryObject(screenComponent, root)
            sessionChanges.clear()
        }

        function cleanup() {
            QmlTestHarness.releaseAccountServer()
            tryCompare(AuthService, "isLoading", false, 30000)
        }

        function field(name) { return findChild(screen, name) }
        function input(name) { return field(name).input }

        function type(name, text) {
            input(name).forceActiveFocus()
            input(name).text = text
        }

        function test_emptyFieldSendsNothingAndShowsNothing_data() {
            return [
                { tag: "both empty", email: "", password: "" },
                { tag: "no e-mail", email: "", password: "secret" },
                { tag: "no password", email: "a@b.example", password: "" }
            ]
        }
        function test_emptyFieldSendsNothingAndShowsNothing(data) {
            type("emailField", data.email)
            type("passwordField", data.password)
            const errorShown = findChild(screen, "errorBox").visible
            const emailHeight = field("emailField").height
            const button = findChild(screen, "loginButton")
            mouseClick(button)
            keyClick(Qt.Key_Return)
            compare(sessionChanges.count, 0, "no login was started")
            compare(findChild(screen, "errorBox").visible, errorShown)
            compare(field("emailField").height, emailHeight)
            // The failing field carries its message, drawn at zero size.
            for (const name of ["emailField", "passwordField"]) {
                const message = findChild(field(name), "validationMessage")
                compare(message.width, 0)
                compare(message.height, 0)
            }
            if (data.email === "")
                compare(findChild(field("emailField"), "validationMessage").text, "Please enter your email")
        }

        function test_keyboardStartsInTheEmailFieldAndTabsThroughFieldsAndButton() {
            tryVerify(function () { return input("emailField").activeFocus }, 5000,
                      "the e-mail field has the keyboard when the screen opens")
            const button = findChild(screen, "loginButton")
            const chain = [input("emailField"), input("passwordField"), button]
            for (let i = 1; i < chain.length; ++i) {
                keyClick(Qt.Key_Tab)
                verify(chain[i].activeFocus, "Tab reaches item " + i)
            }
            for (let i = chain.length - 2; i >= 0; --i) {
                keyClick(Qt.Key_Tab, Qt.ShiftModifier)
                verify(chain[i].activeFocus, "Shift+Tab reaches item " + i)
            }
        }

        function test_enterOrTheFocusedButtonSubmits_data() {
            return [
                { tag: "Enter in the e-mail field", focus: "emailField", key: Qt.Key_Return },
                { tag: "keypad Enter in the e-mail field", focus: "emailField", key: Qt.Key_Enter },
                { tag: "Enter in the password field", focus: "passwordField", key: Qt.Key_Return },
                { tag: "Enter on the button", focus: "loginButton", key: Qt.Key_Return },
                { tag: "Space on the button", focus: "loginButton", key: Qt.Key_Space }
            ]
        }
        function test_enterOrTheFocusedButtonSubmits(data) {
            QmlTestHarness.useClosedAccountServer()
            type("emailField", "user@tunvexa.example")
            type("passwordField", "secret")
            const target = data.focus === "loginButton" ? findChild(screen, "loginButton") : input(data.focus)
            target.forceActiveFocus()
            keyClick(data.key)
            tryVerify(function () { return sessionChanges.count > 0 }, 30000, "the login was started")
            tryVerify(function () { return findChild(screen, "errorBox").visible }, 30000)
            compare(input("emailField").text, "user@tunvexa.example")
        }

        // Enter leads to the other field while that one is empty, so the next keys land there; with
        // the other field filled it submits (and a submit keeps the keyboard where it is).
        function test_enterInAFieldMovesToTheOtherWhileItIsEmpty_data() {
            const mail = "user@tunvexa.example"
            return [
                { tag: "e-mail: password empty", from: "emailField", email: mail, password: "", to: "passwordField", sent: false },
                { tag: "e-mail: both empty", from: "emailField", email: "", password: "", to: "passwordField", sent: false },
                { tag: "e-mail: password filled", from: "emailField", email: mail, password: "secret", to: "emailField", sent: true },
                { tag: "e-mail empty: password filled", from: "emailField", email: "", password: "secret", to: "emailField", sent: false },
                { tag: "password: e-mail empty", from: "passwordField", email: "", password: "secret", to: "emailField", sent: false },
                { tag: "password: both empty", from: "passwordField", email: "", password: "", to: "emailField", sent: false },
                { tag: "password: e-mail filled", from: "passwordField", email: mail, password: "secret", to: "passwordField", sent: true },
                { tag: "password empty: e-mail filled", from: "passwordField", email: mail, password: "", to: "passwordField", sent: false }
            ]
        }
        function test_enterInAFieldMovesToTheOtherWhileItIsEmpty(data) {
            QmlTestHarness.useClosedAccountServer()
            type("emailField", data.email)
            type("passwordField", data.password)
            input(data.from).forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(input(data.to).activeFocus, "the keyboard is in " + data.to)
            keyClick("z")
            const typed = { emailField: data.email, passwordField: data.password }
            typed[data.to] += "z"
            compare(input("emailField").text, typed.emailField)
            compare(input("passwordField").text, typed.passwordField)
            if (data.sent)
                tryVerify(function () { return sessionChanges.count > 0 }, 30000, "the login was started")
            else
                compare(sessionChanges.count, 0, "no login was started")
        }

        // Presses in the box outside the text itself: its left margin, the icon, and the password
        // field's gap before the eye.
        function test_aClickAnywhereInTheGreyBoxFocusesItsField_data() {
            return [
                { tag: "e-mail margin", name: "emailField", x: 4 },
                { tag: "e-mail icon", name: "emailField", x: 26 },
                { tag: "password margin", name: "passwordField", x: 4 },
                { tag: "password icon", name: "passwordField", x: 26 }
            ]
        }
        function test_aClickAnywhereInTheGreyBoxFocusesItsField(data) {
            const other = data.name === "emailField" ? "passwordField" : "emailField"
            input(other).forceActiveFocus()
            mouseClick(field(data.name), data.x, field(data.name).height / 2)
            verify(input(data.name).activeFocus)
        }

        // Start-up is trying stored credentials: the screen says so in place of the form, and when the
        // attempt fails the form comes with the session's error and the keyboard in the e-mail field.
        function test_automaticLoginShowsItselfThenTheFormWithTheError_data() {
            return [
                { tag: "en", locale: "en", text: "Signing in to your account…" },
                { tag: "zh", locale: "zh", text: "正在登录账户…" }
            ]
        }
        function test_automaticLoginShowsItselfThenTheFormWithTheError(data) {
            QmlTestHarness.setLocale(data.locale)
            QmlTestHarness.startAutomaticLogin()
            verify(findChild(screen, "signingIn").visible)
            compare(findChild(screen, "signingInText").text, data.text)
            verify(!findChild(screen, "loginForm").visible)

            QmlTestHarness.releaseAccountServer()
            tryVerify(function () { return findChild(screen, "loginForm").visible }, 30000)
            verify(!findChild(screen, "signingIn").visible)
            verify(findChild(screen, "errorBox").visible)
            compare(findChild(screen, "errorText").text, "Network error, please try again")
            verify(input("emailField").activeFocus)
            QmlTestHarness.signOut()
        }

        function test_eyeFlipsThePasswordWithoutLosingIt() {
            type("passwordField", "s3cret word")
            const eye = findChild(screen, "eyeButton")
            compare(input("passwordField").echoMode, TextInput.Password)
            for (let i = 0; i < 5; ++i) {
                mouseClick(eye)
                compare(input("passwordField").echoMode, i % 2 === 0 ? TextInput.Normal : TextInput.Password)
                compare(input("passwordField").text, "s3cret word")
            }
        }

        function test_buttonShowsProgressAndIgnoresTapsWhileLoading() {
            QmlTestHarness.useSilentAccountServer()
            type("emailField", "user@tunvexa.example")
            type("passwordField", "secret")
            const button = findChild(screen, "loginButton")
            mouseClick(button)
            tryCompare(AuthService, "isLoading", true)
            verify(findChild(screen, "loginProgress").visible)
            verify(!findChild(screen, "loginLabel").visible)
            const changesWhileLoading = sessionChanges.count
            mouseClick(button)
            compare(sessionChanges.count, changesWhileLoading, "a tap while loading starts nothing")

            QmlTestHarness.releaseAccountServer()
            tryCompare(AuthService, "isLoading", false, 30000)
            verify(findChild(screen, "loginLabel").visible)
            verify(!findChild(screen, "loginProgress").visible)
            compare(findChild(screen, "loginLabel").text, "Login")
        }

        function test_errorBoxShowsTheSessionTextUnchangedAndKeepsTheFields() {
            QmlTestHarness.useClosedAccountServer()
            type("emailField", "user@tunvexa.example")
            type("passwordField", "secret")
            mouseClick(findChild(screen, "loginButton"))
            tryVerify(function () { return findChild(screen, "errorBox").visible }, 30000)
            verify(AuthService.errorMessage.length > 0)
            compare(findChild(screen, "errorText").text, AuthService.errorMessage)
            compare(input("emailField").text, "user@tunvexa.example")
            compare(input("passwordField").text, "secret")
            // Another language does not translate the session's text.
            QmlTestHarness.setLocale("zh")
            compare(findChild(screen, "errorText").text, AuthService.errorMessage)
        }

        function test_textsInBothLanguages_data() {
            return [
                { tag: "zh", locale: "zh", email: "邮箱", password: "密码", login: "登录" },
                { tag: "en", locale: "en", email: "Email", password: "Password", login: "Login" }
            ]
        }
        function test_textsInBothLanguages(data) {
            QmlTestHarness.setLocale(data.locale)
            compare(field("emailField").placeholderText, data.email)
            compare(field("passwordField").placeholderText, data.password)
            compare(findChild(screen, "loginLabel").text, data.login)
            type("emailField", "")
            mouseClick(findChild(screen, "loginButton"))
            compare(findChild(field("emailField"), "validationMessage").text,
                    data.locale === "zh" ? "请输入邮箱" : "Please enter your email")
        }
    }
}
