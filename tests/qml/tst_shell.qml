import QtQuick
import QtTest
import Tunvexa

TestCase {
    name: "Shell"

    function test_themeCarriesTheBrandColour() {
        compare(AppTheme.brand, Qt.color("#369bd7"))
        compare(AppTheme.cardDecoration.radius, 16)
    }

    function test_textsComeFromTheCurrentTable() {
        compare(Shell.l10n.login, Shell.isChinese ? "登录" : "Login")
    }
}
