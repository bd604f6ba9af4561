import QtQuick
import QtTest
import Tunvexa

Item {
    id: root
    width: 404
    height: 400

    Component {
        id: quotaComponent
        QuotaCard { width: 372 }
    }
    Component {
        id: trafficComponent
        TrafficCard { width: 372 }
    }
    Component {
        id: flagComponent
        FlagIcon {}
    }

    TestCase {
        name: "Cards"
        when: windowShown

        function test_quotaBar_data() {
            return [
                { tag: "empty", progress: 0, fill: 0, shown: false },
                { tag: "a quarter", progress: 0.25, fill: 85, shown: true },
                { tag: "full", progress: 1, fill: 340, shown: true }
            ]
        }
        function test_quotaBar(data) {
            const card = createTemporaryObject(quotaComponent, root, { "progress": data.progress })
            const track = findChild(card, "quotaTrack")
            const fill = findChild(card, "quotaFill")
            compare(track.height, 6)
            compare(track.width, 340)
            compare(fill.width, data.fill)
            compare(fill.visible, data.shown)
        }

        function test_expiryLine_data() {
            return [
                { tag: "zh", locale: "zh", days: 1, prefix: "距离到期还有 ", suffix: " 天" },
                { tag: "en", locale: "en", days: 30, prefix: "Expires in ", suffix: " days" }
            ]
        }
        function test_expiryLine(data) {
            QmlTestHarness.setLocale(data.locale)
            const card = createTemporaryObject(quotaComponent, root, { "daysLeft": data.days })
            const line = findChild(card, "quotaExpiry")
            verify(line.visible)
            compare(line.children[0].text, data.prefix)
            compare(findChild(card, "quotaDaysLeft").text, String(data.days))
            compare(findChild(card, "quotaDaysLeft").color, AppTheme.brand)
            verify(findChild(card, "quotaDaysLeft").font.bold)
            compare(line.children[2].text, data.suffix)
        }

        function test_noExpiryLineWithoutDays() {
            const card = createTemporaryObject(quotaComponent, root, { "daysLeft": -1, "resetText": "Reset in 3 days" })
            verify(!findChild(card, "quotaExpiry").visible)
            compare(findChild(card, "quotaReset").text, "Reset in 3 days")
        }

        function test_trafficValuesGreyUntilConnected_data() {
            return [
                { tag: "connected", connected: true, colour: AppTheme.primaryText },
                { tag: "not connected", connected: false, colour: AppTheme.hint }
            ]
        }
        function test_trafficValuesGreyUntilConnected(data) {
            const card = createTemporaryObject(trafficComponent, root, {
                "isConnected": data.connected, "uploadText": "3 kb/s", "downloadText": "1.00 mb/s"
            })
            compare(card.height, 104)
            const upload = findChild(card, "uploadValue")
            const download = findChild(card, "downloadValue")
            compare(upload.text, "3 kb/s")
            compare(download.text, "1.00 mb/s")
            compare(upload.color, data.colour)
            compare(download.color, data.colour)
            // Upload on the left half, download on the right.
            verify(upload.mapToItem(card, 0, 0).x < card.width / 2)
            verify(download.mapToItem(card, 0, 0).x > card.width / 2)
        }

        function test_flagPictureOrLetters_data() {
            return [
                { tag: "known code, any case", code: "JP", picture: true },
                { tag: "no picture for the code", code: "Xq", picture: false },
                { tag: "not a code", code: "../jp", picture: false }
            ]
        }
        function test_flagPictureOrLetters(data) {
            const flag = createTemporaryObject(flagComponent, root, { "code": data.code, "size": 24 })
            compare(flag.width, 32)
            compare(flag.height, 24)
            const picture = findChild(flag, "flagPicture")
            tryVerify(function () { return picture.status !== Image.Loading })
            compare(picture.visible, data.picture)
            compare(findChild(flag, "flagLetters").visible, !data.picture)
            if (!data.picture)
                compare(findChild(flag, "flagLetters").text, data.code)
            else
                compare(String(picture.source), "image://flag/jp")
        }
    }
}
