import QtQuick 2.10
import QtTest 1.2

ZalvoTestCase {
    name: "Progress"

    property var bar: null
    property var ring: null
    property var angles: []

    function recordAngle() {
        var list = angles
        list.push(ring.degree)
        angles = list
    }

    function init() {
        openWindow(2, "dj_martina")
        waitForPage("homePage")
        mainControllerView.signalStartDownload(2)
        bar = pageChild("progressBar")
        ring = findChild(bar, "ring")
        bar.animationDuration = 600
        angles = []
        ring.degreeChanged.connect(recordAngle)
    }

    function test_geometry() {
        compare(bar.size, 180)
        compare(bar.width, 180)
        compare(bar.height, 180)
        compare(bar.lineWidth, 15)
        compare(String(bar.primaryColor), String(win.accentColor))
        compare(String(bar.secondaryColor), String(win.containerColor))
    }

    function test_degree_follows_value() {
        mainControllerView.signalDownloadProcessValue(0.25)
        compare(bar.value, 0.25)
        tryCompare(ring, "degree", 90)
        mainControllerView.signalDownloadProcessValue(1)
        tryCompare(ring, "degree", 360)
        compare(pageChild("percentage").text, "100\u00a0%")
    }

    // A new value while the arc moves: it heads for the new angle from where it is.
    function test_new_value_animates_from_current_angle() {
        mainControllerView.signalDownloadProcessValue(0.5)
        tryVerify(function() { return ring.degree > 90 })
        var from = ring.degree
        verify(from < 180, "the first movement was still under way")
        angles = []

        mainControllerView.signalDownloadProcessValue(0.1)
        compare(pageChild("percentage").text, "10\u00a0%")
        tryCompare(ring, "degree", 36)

        verify(angles.length > 2, "animated, not set at once")
        var previous = from
        for (var i = 0; i < angles.length; ++i) {
            verify(angles[i] <= previous + 1e-9, "moves back towards 36 without restarting: " + angles)
            verify(angles[i] >= 36 - 1e-9)
            previous = angles[i]
        }
        verify(angles[0] > 36 + 10, "starts near the angle shown, not at the target: " + angles[0])
    }

    // Progress arriving more often than the arc moves by itself still moves it, value by
    // value, rather than holding it until the values stop.
    function test_arc_moves_while_values_keep_coming() {
        for (var i = 1; i <= 8; ++i) {
            mainControllerView.signalDownloadProcessValue(i / 10)
            wait(60)
        }
        verify(ring.degree > 20, "the arc stood still while values came: " + ring.degree)
    }

    // The end of one stage at 1 and the start of the next near 0: the arc runs back.
    function test_next_stage_runs_back() {
        mainControllerView.signalDownloadProcessValue(1)
        tryCompare(ring, "degree", 360)
        angles = []
        toolsView.signalCopyingProcessValue(0.02)
        compare(pageChild("percentage").text, "2\u00a0%")
        verify(ring.degree > 300)
        tryCompare(ring, "degree", 0.02 * 360)
        verify(angles.length > 2)
        for (var i = 1; i < angles.length; ++i)
            verify(angles[i] <= angles[i - 1])
    }

    function test_numeric_text_value() {
        bar.value = "0.5"
        compare(bar.value, 0.5)
        tryCompare(ring, "degree", 180)
    }

    // The colour at an angle clockwise from the top, at a distance from the centre.
    function pixelAt(image, degrees, distance) {
        var radians = (degrees - 90) * Math.PI / 180
        var centre = bar.mapToItem(null, bar.width / 2, bar.height / 2)
        return image.pixel(Math.round(centre.x + distance * Math.cos(radians)),
                           Math.round(centre.y + distance * Math.sin(radians)))
    }

    // At 62 % the arc runs clockwise from the top to 223.2°, with round ends, over the
    // track ring; the ring's centre line has a radius of 75 and its edges are smooth.
    function test_draws_arc() {
        mainControllerView.signalDownloadProcessValue(0.62)
        tryCompare(ring, "degree", 0.62 * 360)
        waitForRendering(bar)
        // The whole window: grabImage() places an item by its position in its parent.
        var image = grabImage(win.contentItem)
        var rows = [
            { degrees: 10, color: win.accentColor },
            { degrees: 110, color: win.accentColor },
            { degrees: 215, color: win.accentColor },
            { degrees: 226, color: win.accentColor }, // the round end, past the arc's angle
            { degrees: 358, color: win.accentColor }, // the round start, before the top
            { degrees: 240, color: win.containerColor },
            { degrees: 300, color: win.containerColor },
            { degrees: 345, color: win.containerColor }
        ]
        for (var i = 0; i < rows.length; ++i) {
            var color = pixelAt(image, rows[i].degrees, 75)
            verify(colorNear(color, rows[i].color), rows[i].degrees + "°: " + color)
        }
        verify(colorNear(pixelAt(image, 100, 60), win.backGroundColor), "inside the ring")
        verify(colorNear(pixelAt(image, 100, 87), win.backGroundColor), "outside the ring")
        // From the arc to the background outside it, at least one pixel in between.
        var blended = false
        for (var d = 80; d <= 86; ++d) {
            var edge = pixelAt(image, 100, d)
            blended = blended || (!colorNear(edge, win.accentColor) && !colorNear(edge, win.backGroundColor))
        }
        verify(blended, "smooth outer edge")
    }
}
