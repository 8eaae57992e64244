.pragma library
// Numbers, sizes, speeds and times as the window writes them: Spanish grouping and decimal
// comma, written out rather than left to the locale, which on Qt 6 leaves four-digit
// numbers ungrouped ("1234,5").

var noBreak = "\u00a0"

// "1.234,5"
function spanishNumber(value, decimals) {
    var text = Number(value).toFixed(decimals)
    var sign = text.charAt(0) === "-" ? "-" : ""
    var parts = text.substring(sign.length).split(".")
    var whole = parts[0]
    for (var i = whole.length - 3; i > 0; i -= 3)
        whole = whole.substring(0, i) + "." + whole.substring(i)
    return sign + whole + (parts.length > 1 ? "," + parts[1] : "")
}

// A positive value to two significant digits: 2,3 · 17 · 170.
function twoDigits(value) {
    var rounded = Number(Number(value).toPrecision(2))
    var magnitude = Math.floor(Math.log(rounded) / Math.LN10 + 1e-9)
    return spanishNumber(rounded, Math.max(0, 1 - magnitude))
}

// "calculando…" until there is a figure; KB/s below 1 MB/s, MB/s above.
function speedText(megabytesPerSecond) {
    if (!(megabytesPerSecond > 0))
        return "calculando…"
    if (megabytesPerSecond < 1)
        return twoDigits(megabytesPerSecond * 1024) + " KB/s"
    return twoDigits(megabytesPerSecond) + " MB/s"
}

function durationText(seconds) {
    if (seconds < 60)
        return "menos de 1 min"
    var minutes = Math.round(seconds / 60)
    if (minutes < 60)
        return minutes + " min"
    return Math.floor(minutes / 60) + " h " + (minutes % 60) + " min"
}

// "120 de 480 MB", "1,2 de 4,7 GB", "120 de unos 480 MB" when the whole is estimated,
// "120 MB" while it is not known.
function sizeText(megabytes, megabytesTotal, estimated) {
    var gigabytes = Math.max(megabytes, megabytesTotal) >= 1024
    var amount = function(value) {
        var inUnit = gigabytes ? value / 1024 : value
        return spanishNumber(inUnit, inUnit < 10 ? 1 : 0)
    }
    var unit = gigabytes ? " GB" : " MB"
    if (!(megabytesTotal > 0))
        return amount(megabytes) + unit
    return amount(megabytes) + " de " + (estimated ? "unos " : "") + amount(megabytesTotal) + unit
}

function filesText(filesDone, filesTotal) {
    return filesDone + " de " + filesTotal + (filesTotal === 1 ? " archivo listo" : " archivos listos")
}

// The parts of the status line under the download titles.
function statusParts(filesDone, filesTotal, megabytes, megabytesTotal, sizeEstimated,
                     megabytesPerSecond, secondsLeft) {
    var parts = [filesText(filesDone, filesTotal),
                 sizeText(megabytes, megabytesTotal, sizeEstimated),
                 speedText(megabytesPerSecond)]
    if (secondsLeft >= 0)
        parts.push("quedan " + durationText(secondsLeft))
    return parts
}

// Lines of parts joined by " · ", broken only between parts and never with a separator at
// a line's end; measure(text) is its width, in the unit of maxWidth.
function wrapParts(parts, maxWidth, measure) {
    var separator = noBreak + "·" + noBreak
    var lines = []
    var line = ""
    for (var i = 0; i < parts.length; ++i) {
        var part = parts[i].replace(/ /g, noBreak)
        var joined = line === "" ? part : line + separator + part
        if (line !== "" && measure(joined) > maxWidth) {
            lines.push(line)
            line = part
        } else {
            line = joined
        }
    }
    if (line !== "")
        lines.push(line)
    return lines.join("\n")
}

// How long ago something happened, for "Último intento: …".
function agoText(milliseconds) {
    var minutes = Math.floor(milliseconds / 60000)
    if (minutes < 1)
        return "hace unos segundos"
    if (minutes < 60)
        return "hace " + minutes + " min"
    return "hace " + durationText(milliseconds / 1000)
}
