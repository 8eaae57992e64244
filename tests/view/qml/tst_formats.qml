import QtQuick 2.10
import QtTest 1.2
import "qrc:/view/formats.js" as Formats

// How the window writes speeds, sizes and its status line.
TestCase {
    name: "Formats"

    function test_speed_data() {
        return [
            { tag: "no figure yet", value: 0, text: "calculando…" },
            { tag: "not a number", value: NaN, text: "calculando…" },
            { tag: "a few KB/s", value: 0.0042, text: "4,3 KB/s" },
            { tag: "under 10 KB/s rounds up", value: 9.96 / 1024, text: "10 KB/s" },
            { tag: "under 10 KB/s", value: 0.009, text: "9,2 KB/s" },
            { tag: "hundreds of KB/s", value: 0.163, text: "170 KB/s" },
            { tag: "just under 1 MB/s", value: 0.999, text: "1.000 KB/s" },
            { tag: "1 MB/s", value: 1, text: "1,0 MB/s" },
            { tag: "a few MB/s", value: 2.25, text: "2,3 MB/s" },
            { tag: "tens of MB/s", value: 11.2, text: "11 MB/s" },
            { tag: "hundreds of MB/s", value: 347, text: "350 MB/s" },
            { tag: "thousands of MB/s", value: 1234, text: "1.200 MB/s" }
        ]
    }

    function test_speed(data) {
        compare(Formats.speedText(data.value), data.text)
    }

    function test_size_data() {
        return [
            { tag: "total unknown", done: 120.4, total: -1, estimated: false, text: "120 MB" },
            { tag: "small", done: 0.42, total: 3.2, estimated: false, text: "0,4 de 3,2 MB" },
            { tag: "known total", done: 120.4, total: 480, estimated: false, text: "120 de 480 MB" },
            { tag: "estimated total", done: 120.4, total: 480, estimated: true, text: "120 de unos 480 MB" },
            { tag: "gigabytes", done: 1536, total: 4812.5, estimated: false, text: "1,5 de 4,7 GB" },
            { tag: "gigabytes by the total", done: 400, total: 2150, estimated: false, text: "0,4 de 2,1 GB" },
            { tag: "many gigabytes", done: 20480, total: 40960, estimated: true, text: "20 de unos 40 GB" }
        ]
    }

    function test_size(data) {
        compare(Formats.sizeText(data.done, data.total, data.estimated), data.text)
    }

    function test_files_data() {
        return [
            { tag: "one file", done: 0, total: 1, text: "0 de 1 archivo listo" },
            { tag: "several", done: 3, total: 12, text: "3 de 12 archivos listos" }
        ]
    }

    function test_files(data) {
        compare(Formats.filesText(data.done, data.total), data.text)
    }

    // Widths of one unit per character: lines break only between parts and never end or
    // start with the separator.
    function test_wrap_data() {
        var parts = ["3 de 12 archivos listos", "154 de 480 MB", "11 MB/s", "quedan 2 min"]
        return [
            { tag: "all on one line", width: 80, parts: parts,
              lines: ["3 de 12 archivos listos · 154 de 480 MB · 11 MB/s · quedan 2 min"] },
            { tag: "two lines", width: 45, parts: parts,
              lines: ["3 de 12 archivos listos · 154 de 480 MB", "11 MB/s · quedan 2 min"] },
            { tag: "a part a line", width: 20, parts: parts,
              lines: ["3 de 12 archivos listos", "154 de 480 MB", "11 MB/s", "quedan 2 min"] },
            { tag: "a part wider than the line stays whole", width: 10, parts: ["Conexión perdida"],
              lines: ["Conexión perdida"] },
            { tag: "nothing", width: 40, parts: [], lines: [""] }
        ]
    }

    function test_wrap(data) {
        var text = Formats.wrapParts(data.parts, data.width, function(line) { return line.length })
        verify(text.indexOf(" ") < 0, "a breakable space in " + text)
        compare(text.replace(/\u00a0/g, " ").split("\n"), data.lines)
    }

    function test_ago_data() {
        return [
            { tag: "just now", ms: 0, text: "hace unos segundos" },
            { tag: "seconds", ms: 59000, text: "hace unos segundos" },
            { tag: "minutes", ms: 5 * 60000 + 10000, text: "hace 5 min" },
            { tag: "hours", ms: 2 * 3600000 + 5 * 60000, text: "hace 2 h 5 min" }
        ]
    }

    function test_ago(data) {
        compare(Formats.agoText(data.ms), data.text)
    }
}
