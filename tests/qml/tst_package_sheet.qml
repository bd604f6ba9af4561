import QtQuick
import QtTest
import Tunvexa

Item {
    id: root
    width: 404
    height: 858

    Component {
        id: selectorComponent
        PackageSelector {
            width: 372
        }
    }

    SignalSpy {
        id: closings
        signalName: "closed"
    }

    TestCase {
        name: "PackageSheet"
        when: windowShown

        function init() {
            QmlTestHarness.setLocale("zh")
            closings.clear()
        }

        function signIn(count) {
            verify(QmlTestHarness.signIn(count))
            AuthService.selectPackageByUuid("uuid-1")
        }
        function digitsOf(row) {
            const pictures = []
            for (let i = 0; i < row.children.length; ++i)
                if (row.children[i].source !== undefined)
                    pictures.push(String(row.children[i].source).replace(/^.*digit_(\d)\.png$/, "$1"))
            return pictures.join("")
        }
        function openSheet() {
            const sheet = Modals.openPackageSheet(root)
            verify(sheet)
            closings.target = sheet
            tryCompare(sheet, "opened", true)
            return sheet
        }
        function row(sheet, index) { return findChild(sheet.contentItem, "packageRow_" + index) }

        function test_selectorShowsTheSelectedPackage_data() {
            return [{ tag: "two packages", count: 2, ordinal: "2" }, { tag: "twelve packages", count: 12, ordinal: "02" }]
        }
        function test_selectorShowsTheSelectedPackage(data) {
            signIn(data.count)
            AuthService.selectPackageByUuid("uuid-2")
            const selector = createTemporaryObject(selectorComponent, root)
            compare(selector.height, 48)
            compare(findChild(selector, "selectorName").text, "Package 2")
            compare(digitsOf(findChild(selector, "selectorOrdinal")), data.ordinal)
            compare(findChild(selector, "selectorOrdinal").size, 30)
        }

        function test_sheetListsThePackagesInBothLanguages_data() {
            return [
                { tag: "zh", locale: "zh", title: "选择套餐", hint: "切换套餐会断开连接" },
                { tag: "en", locale: "en", title: "Select Package", hint: "Switching will disconnect VPN" }
            ]
        }
        function test_sheetListsThePackagesInBothLanguages(data) {
            signIn(12)
            QmlTestHarness.setLocale(data.locale)
            const sheet = openSheet()
            compare(findChild(sheet.contentItem, "packageSheetTitle").text, data.title)
            compare(findChild(sheet.contentItem, "packageSheetHint").text, data.hint)
            const list = findChild(sheet.contentItem, "packageList")
            compare(list.count, 12)
            verify(sheet.height <= root.height * 0.5 + 0.5)
            compare(digitsOf(findChild(row(sheet, 2), "packageOrdinal")), "03")
            compare(findChild(row(sheet, 2), "packageOrdinal").size, 28)
            // The selected package's row: brand tint and outline, brand name, check mark.
            const selected = row(sheet, 0)
            verify(Qt.colorEqual(selected.border.color, AppTheme.brand))
            verify(Qt.colorEqual(findChild(selected, "packageName").color, AppTheme.brand))
            verify(findChild(selected, "packageCheck").visible)
            const other = row(sheet, 1)
            verify(Qt.colorEqual(other.color, "white"))
            verify(Qt.colorEqual(findChild(other, "packageName").color, "black"))
            verify(!findChild(other, "packageCheck").visible)
            sheet.close()
            tryCompare(closings, "count", 1)
        }

        function test_tappingTheSelectedPackageOnlyCloses() {
            signIn(2)
            const sheet = openSheet()
            mouseClick(row(sheet, 0))
            tryCompare(closings, "count", 1)
            compare(AuthService.selectedPackage.uuid, "uuid-1")
        }

        function test_tappingAnotherPackageSwitchesToIt() {
            signIn(2)
            SubscriptionService.selectNodeById(1)
            const sheet = openSheet()
            mouseClick(row(sheet, 1))
            tryCompare(closings, "count", 1)
            tryCompare(AuthService.selectedPackage, "uuid", "uuid-2")
            compare(SubscriptionService.selectedNodeId, 0)
            compare(VpnService.stateName, "disconnected")
        }

        function test_sheetKeepsThePictureItOpenedWith() {
            signIn(2)
            const sheet = openSheet()
            AuthService.selectPackageByUuid("uuid-2")
            verify(findChild(row(sheet, 0), "packageCheck").visible)
            verify(!findChild(row(sheet, 1), "packageCheck").visible)
            sheet.close()
            tryCompare(closings, "count", 1)
        }

        function test_dismissingChangesNothing() {
            signIn(2)
            openSheet()
            mouseClick(root, root.width / 2, 10)
            tryCompare(closings, "count", 1)
            compare(AuthService.selectedPackage.uuid, "uuid-1")
        }
    }
}
