import QtQuick 2.10
import QtTest 1.2

ZalvoTestCase {
    name: "Progress"

    property var bar: null
    property var canvas: null
    property var angles: []

    function recordAngle() {
        var list = angles
        list.push(canvas.degree)
        angles = list
    }

    function init() {
        openWindow(2, "dj_martina")
        waitForPage("homePage")
        mainControllerView.signalStartDownload(2)
        bar = pageChild("progressBar")
        canvas = findChild(bar, "canvas")
        bar.animationDuration = 600
        angles = []
        canvas.degreeChanged.connect(recordAngle)
    }

    function test_geometry() {
        compare(bar.size, 180)
        compare(bar.width, 180)
        compare(bar.height, 180)
        compare(bar.lineWidth, 15)
        compare(String(bar.primaryColor), String(win.accentColor))
        compare(String(bar.secondaryColor), String(win.containerColor))
        verify(canvas.antialiasing)
    }

    function test_degree_follows_value() {
        mainControllerView.signalDownloadProcessValue(0.25)
        compare(bar.value, 0.25)
        tryCompare(canvas, "degree", 90)
        mainControllerView.signalDownloadProcessValue(1)
        tryCompare(canvas, "degree", 360)
        compare(pageChild("percentage").text, "100\u00a0%")
    }

    // A new value while the arc moves: it heads for the new angle from where it is.
    function test_new_value_animates_from_current_angle() {
        mainControllerView.signalDownloadProcessValue(0.5)
        tryVerify(function() { return canvas.degree > 90 })
        var from = canvas.degree
        verify(from < 180, "the first movement was still under way")
        angles = []

        mainControllerView.signalDownloadProcessValue(0.1)
        compare(pageChild("percentage").text, "10\u00a0%")
        tryCompare(canvas, "degree", 36)

        verify(angles.length > 2, "animated, not set at once")
        var previous = from
        for (var i = 0; i < angles.length; ++i) {
            verify(angles[i] <= previous + 1e-9, "moves back towards 36 without restarting: " + angles)
            verify(angles[i] >= 36 - 1e-9)
            previous = angles[i]
        }
        verify(angles[0] > 36 + 10, "starts near the angle shown, not at the target: " + angles[0])
    }

    // The end of one stage at 1 and the start of the next near 0: the arc runs back.
    function test_next_stage_runs_back() {
        mainControllerView.signalDownloadProcessValue(1)
        tryCompare(canvas, "degree", 360)
        angles = []
        toolsView.signalCopyingProcessValue(0.02)
        compare(pageChild("percentage").text, "2\u00a0%")
        verify(canvas.degree > 300)
        tryCompare(canvas, "degree", 0.02 * 360)
        verify(angles.length > 2)
        for (var i = 1; i < angles.length; ++i)
            verify(angles[i] <= angles[i - 1])
    }

    function test_numeric_text_value() {
        bar.value = "0.5"
        compare(bar.value, 0.5)
        tryCompare(canvas, "degree", 180)
    }
}
