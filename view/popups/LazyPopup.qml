import QtQuick 2.10

// A pop-up made the first time it opens and kept from then on. None of the full-window
// pop-ups shows at start-up; made with the window, they held up its first frame by 6 to 8 ms.
Loader {
    readonly property bool shown: item !== null && item.visible

    active: false

    function open() {
        active = true
        item.open()
    }

    function close() {
        if (item)
            item.close()
    }
}
