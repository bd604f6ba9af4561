import QtQuick
import QtTest
import Tunvexa

Item {
    id: root
    width: 404
    height: 400

    Component {
        id: buttonComponent
        PowerButton {}
    }

    SignalSpy {
        id: taps
        signalName: "tapped"
    }

    TestCase {
        name: "PowerButton"
        when: windowShown

        function makeButton(state) {
            const button = createTemporaryObject(buttonComponent, root, { "connectionState": state })
            taps.clear()
            taps.target = button
            return button
        }

        function test_lookFollowsTheState_data() {
            return [
                { tag: "disconnected", state: 0, arc: false, spinning: false, on: false },
                { tag: "connecting", state: 1, arc: true, spinning: true, on: false },
                { tag: "connected", state: 2, arc: false, spinning: false, on: true },
                { tag: "disconnecting", state: 3, arc: false, spinning: false, on: false }
            ]
        }
        function test_lookFollowsTheState(data) {
            const button = makeButton(data.state)
            const ring = findChild(button, "powerRing")
            compare(ring.isArc, data.arc)
            compare(button.model.isConnecting, data.spinning)
            compare(button.model.isOn, data.on)
            compare(findChild(button, "powerCircle").width, 173)
            compare(ring.width, 140)
        }

        function test_spinStopsUpright_data() {
            return [{ tag: "connected", to: 2 }, { tag: "disconnected", to: 0 }]
        }
        function test_spinStopsUpright(data) {
            const button = makeButton(1)
            const ring = findChild(button, "powerRing")
            verify(ring.spinning)
            compare(ring.turnMs, 1000)
            wait(50)
            button.connectionState = data.to
            verify(!ring.spinning)
            compare(ring.rotation, 0)
            compare(ring.isArc, false)
        }

        // The colour the ring's stroke shows over the circle: its own colour laid over the circle's.
        function over(ring, base) {
            const a = ring.a
            return Qt.rgba(ring.r * a + base.r * (1 - a), ring.g * a + base.g * (1 - a), ring.b * a + base.b * (1 - a), 1)
        }
        function near(pixel, colour) {
            const tolerance = 10 / 255
            return Math.abs(pixel.r - colour.r) <= tolerance && Math.abs(pixel.g - colour.g) <= tolerance
                && Math.abs(pixel.b - colour.b) <= tolerance
        }
        // True when the circle's fill and the ring's stroke at the four compass points both show what
        // the model says. The stroke is 2.5 px wide, so one of the three pixels across it is fully
        // covered.
        function drawnAsTheModelSays(button) {
            const circle = findChild(button, "powerCircle")
            const ring = findChild(button, "powerRing")
            const image = grabImage(circle)
            const centre = circle.width / 2
            const radius = (ring.width - ring.strokeWidth) / 2
            if (!near(image.pixel(centre, centre + radius + 8), button.model.circleColor))
                return false
            const stroke = over(button.model.ringColor, button.model.circleColor)
            for (const [dx, dy] of [[0, -1], [1, 0], [0, 1], [-1, 0]]) {
                let found = false
                for (let r = radius - 1; r <= radius + 1; ++r)
                    found = found || near(image.pixel(Math.round(centre + dx * r), Math.round(centre + dy * r)), stroke)
                if (!found)
                    return false
            }
            return true
        }

        // The ring is drawn in the look of the state the button reaches, whatever it came from; after a
        // spinning arc the connected ring once stayed undrawn, leaving bare brand colour at its radius.
        function test_ringIsDrawnAfterATransition_data() {
            return [
                { tag: "shown connected", from: 2, to: 2 },
                { tag: "connecting to connected", from: 1, to: 2 },
                { tag: "disconnected to connected", from: 0, to: 2 },
                { tag: "connecting to disconnected", from: 1, to: 0 },
                { tag: "connected to disconnecting", from: 2, to: 3 },
                { tag: "disconnecting to disconnected", from: 3, to: 0 }
            ]
        }
        function test_ringIsDrawnAfterATransition(data) {
            const button = makeButton(data.from)
            waitForRendering(button)
            button.connectionState = data.to
            tryVerify(function () { return drawnAsTheModelSays(button) }, 5000,
                      "the circle and its ring show the look of state " + data.to)
        }

        function test_everyStateTakesTaps_data() {
            return [0, 1, 2, 3].map(function (s) { return { tag: "state " + s, state: s } })
        }
        function test_everyStateTakesTaps(data) {
            const button = makeButton(data.state)
            const circle = findChild(button, "powerCircle")
            mouseClick(circle, circle.width / 2, circle.height / 2)
            compare(taps.count, 1)
        }

        function test_cornersOfTheBoxDoNotReact() {
            const button = makeButton(0)
            const circle = findChild(button, "powerCircle")
            // Inside the circle's bounding square but outside the circle itself.
            mouseClick(circle, 6, 6)
            mouseClick(circle, circle.width - 6, circle.height - 6)
            compare(taps.count, 0)
            mouseClick(circle, circle.width / 2, 4)
            compare(taps.count, 1)
        }

        function test_textsInBothLanguages_data() {
            return [
                { tag: "zh disconnected", locale: "zh", state: 0, label: "连接", status: "未连接" },
                { tag: "zh connecting", locale: "zh", state: 1, label: "连接中...", status: "连接中..." },
                { tag: "zh connected", locale: "zh", state: 2, label: "断开", status: "已安全连接" },
                { tag: "zh disconnecting", locale: "zh", state: 3, label: "断开中...", status: "断开中..." },
                { tag: "en disconnected", locale: "en", state: 0, label: "Start", status: "Not connected" },
                { tag: "en connecting", locale: "en", state: 1, label: "Connecting...", status: "Connecting..." },
                { tag: "en connected", locale: "en", state: 2, label: "Stop", status: "Safely connected" },
                { tag: "en disconnecting", locale: "en", state: 3, label: "Stopping...", status: "Disconnecting..." }
            ]
        }
        function test_textsInBothLanguages(data) {
            QmlTestHarness.setLocale(data.locale)
            const button = makeButton(data.state)
            compare(findChild(button, "powerLabel").text, data.label)
            compare(findChild(button, "powerStatus").text, data.status)
        }

        function test_languageSwitchRetitlesAShownButton() {
            QmlTestHarness.setLocale("zh")
            const button = makeButton(2)
            compare(findChild(button, "powerLabel").text, "断开")
            QmlTestHarness.setLocale("en")
            compare(findChild(button, "powerLabel").text, "Stop")
        }

        function test_connectedTimePastNinetyNineHours() {
            const button = makeButton(2)
            button.durationMs = (100 * 3600 + 2 * 60 + 3) * 1000
            compare(findChild(button, "powerDuration").text, "100:02:03")
        }
    }
}
