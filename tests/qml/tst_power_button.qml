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
