import QtQuick 2.10
import QtQuick.Window 2.3
import QtTest 1.2

ZalvoTestCase {
    name: "Signals"

    readonly property string updateTitle2: "Puedes seguir usando los programas mientras se descarga."
    readonly property string retryLater: "Pulsa Reintentar, o se intentará la próxima vez que abras el programa."

    function init() {
        openWindow(2, "dj_martina")
        waitForPage("homePage")
        callLog.clear()
    }

    // The status panel the home page shows, by name; "" when none.
    function panelShown() {
        var panels = ["recOk", "recDownloadInProcess", "recDownloadInProcessFinish", "recRetry",
                      "recChecking"]
        var shown = panels.filter(function(name) { return pageChild(name).visible })
        verify(shown.length <= 1, "panels shown together: " + shown)
        return shown.length === 1 ? shown[0] : ""
    }

    function test_initial_state() {
        compare(win.program_name, "SMPlayer")
        compare(win.description, "Permite reproducir playlists de videos. Fácil de usar.")
        compare(win.downloadTitle1, "Descargando actualización")
        compare(win.downloadTitle2, updateTitle2)
        compare(win.downloadProgressValue, 0)
        compare(panelShown(), "")
        compare(win.boolProgram, false)
        compare(win.enableProgram, true)
        verify(!shown("popupInitialDischarge"))
        verify(!shown("popupCloseProgram"))
    }

    function test_welcome() {
        mainControllerView.signalWelcome()
        compare(panelShown(), "recOk")
        compare(pageChild("welcomeText").text, "Bienvenido, dj_martina")
    }

    function test_open_loading() {
        mainControllerView.signalOpenLoading()
        tryCompare(find("popupStart"), "opened", true)
        compare(findChild(find("popupStart").contentItem, "loadingLabel").text, "Iniciando, espera un momento…")
    }

    function test_login_signal() {
        mainControllerView.signalOpenLoading()
        mainControllerView.signalLogin()
        waitForPage("loginPage")
        compare(find("stackView").depth, 2)
        tryCompare(find("popupStart"), "visible", false)
        noticeShown("No se pudo leer el usuario guardado. Inicia sesión de nuevo.")
    }

    function test_start_download_initial() {
        mainControllerView.signalStartDownload(1)
        tryCompare(find("popupInitialDischarge"), "opened", true)
        compare(win.downloadTitle1, "Iniciando por primera vez")
        compare(win.downloadTitle2, "Esto puede tardar una hora o más.")
        compare(panelShown(), "")
        var popup = find("popupInitialDischarge")
        compare(findChild(popup.contentItem, "title1").text, "Iniciando por primera vez")
    }

    function test_start_download_update() {
        mainControllerView.signalWelcome()
        mainControllerView.signalDownloadVideos(2)
        mainControllerView.signalStartDownload(2)
        compare(panelShown(), "recDownloadInProcess")
        compare(win.downloadTitle1, "Descargando actualización")
        compare(win.downloadTitle2, updateTitle2)
        verify(!shown("popupInitialDischarge"))
        compare(pageChild("title1").text, "Descargando actualización")
        verify(pageChild("program").enabled)
    }

    function test_download_titles_data() {
        return [
            { tag: "music 1", signal: "signalDownloadMusic", value: 1,
              text: "Descargando canciones. Esto puede tardar una hora o más." },
            { tag: "music 2", signal: "signalDownloadMusic", value: 2,
              text: "Descargando canciones. Puedes seguir usando los programas mientras tanto." },
            { tag: "videos 1", signal: "signalDownloadVideos", value: 1,
              text: "Descargando videos. Esto puede tardar una hora o más." },
            { tag: "videos 2", signal: "signalDownloadVideos", value: 2,
              text: "Descargando videos. Puedes seguir usando los programas mientras tanto." },
            { tag: "pl music 1", signal: "signalDownloadPlMusic", value: 1,
              text: "Descargando playlists de música. Esto puede tardar varios minutos." },
            { tag: "pl music 2", signal: "signalDownloadPlMusic", value: 2,
              text: "Descargando playlists de música. Puedes seguir usando los programas mientras tanto." },
            { tag: "pl videos 1", signal: "signalDownloadPlVideos", value: 1,
              text: "Descargando playlists de videos. Esto puede tardar varios minutos." },
            { tag: "pl videos 2", signal: "signalDownloadPlVideos", value: 2,
              text: "Descargando playlists de videos. Puedes seguir usando los programas mientras tanto." },
            { tag: "pl videos other value", signal: "signalDownloadPlVideos", value: 0,
              text: "Descargando playlists de videos. Puedes seguir usando los programas mientras tanto." }
        ]
    }

    function test_download_titles(data) {
        mainControllerView[data.signal](data.value)
        compare(win.downloadTitle2, data.text)
        compare(win.downloadTitle1, "Descargando actualización")
    }

    function test_worker_titles_data() {
        var initial = "Esto puede tardar varios minutos."
        return [
            { tag: "music 1", signal: "signalCopyingMusic", type: 1,
              text: "Añadiendo canciones nuevas. " + initial },
            { tag: "music 2", signal: "signalCopyingMusic", type: 2,
              text: "Procesando la actualización: añadiendo canciones nuevas." },
            { tag: "videos 1", signal: "signalCopyingVideos", type: 1,
              text: "Añadiendo videos nuevos. Esto puede tardar una hora o más." },
            { tag: "videos 2", signal: "signalCopyingVideos", type: 2,
              text: "Procesando la actualización: añadiendo videos nuevos." },
            { tag: "process pl music 1", signal: "signalProcessPlMusic", type: 1,
              text: "Preparando playlists de música. " + initial },
            { tag: "process pl music 2", signal: "signalProcessPlMusic", type: 2,
              text: "Procesando la actualización: preparando playlists de música." },
            { tag: "process pl videos 1", signal: "signalProcessPlVideos", type: 1,
              text: "Preparando playlists de videos. " + initial },
            { tag: "process pl videos 2", signal: "signalProcessPlVideos", type: 2,
              text: "Procesando la actualización: preparando playlists de videos." },
            { tag: "copying pl music 1", signal: "signalCopyingPlMusic", type: 1,
              text: "Añadiendo playlists de música nuevas. " + initial },
            { tag: "copying pl music 2", signal: "signalCopyingPlMusic", type: 2,
              text: "Procesando la actualización: añadiendo o actualizando playlists de música." },
            { tag: "copying pl videos 1", signal: "signalCopyingPlVideos", type: 1,
              text: "Añadiendo playlists de videos nuevas. " + initial },
            { tag: "copying pl videos 2", signal: "signalCopyingPlVideos", type: 2,
              text: "Procesando la actualización: añadiendo o actualizando playlists de videos." }
        ]
    }

    function test_worker_titles(data) {
        toolsView[data.signal](data.type)
        compare(win.downloadTitle2, data.text)
    }

    function test_start_copy_data() {
        return [
            { tag: "initial", type: 1, title1: "Contenido inicial descargado",
              title2: "Procesando el contenido. Esto puede tardar varios minutos." },
            { tag: "update", type: 2, title1: "Actualización descargada", title2: "Procesando la actualización." }
        ]
    }

    function test_start_copy(data) {
        toolsView.signalStartCopy(data.type)
        compare(win.downloadTitle1, data.title1)
        compare(win.downloadTitle2, data.title2)
    }

    function test_progress_rounding_data() {
        return [
            { tag: "download 0.456", source: "controller", value: 0.456, rounded: 0.46, label: "46\u00a0%" },
            { tag: "download 0.004", source: "controller", value: 0.004, rounded: 0, label: "0\u00a0%" },
            { tag: "download 0.29", source: "controller", value: 0.29, rounded: 0.29, label: "29\u00a0%" },
            { tag: "download 1", source: "controller", value: 1, rounded: 1, label: "100\u00a0%" },
            { tag: "copy 0.456", source: "tools", value: 0.456, rounded: 0.46, label: "46\u00a0%" },
            { tag: "copy 0.004", source: "tools", value: 0.004, rounded: 0, label: "0\u00a0%" },
            { tag: "copy 0.333", source: "tools", value: 1 / 3, rounded: 0.33, label: "33\u00a0%" }
        ]
    }

    function test_progress_rounding(data) {
        find("popupInitialDischargeLoader").open() // its ring too, which otherwise waits for a first run
        mainControllerView.signalStartDownload(2)
        if (data.source === "controller")
            mainControllerView.signalDownloadProcessValue(data.value)
        else
            toolsView.signalCopyingProcessValue(data.value)
        compare(win.downloadProgressValue, data.rounded)
        compare(pageChild("percentage").text, data.label)
        compare(findChild(find("popupInitialDischarge").contentItem, "percentage").text, data.label)
    }

    // A stage starts its ring at 0; the signals that repeat within a stage leave it alone.
    function test_stage_start_resets_progress_data() {
        return [
            { tag: "content work start", source: "controller", signal: "signalContentWork", arg: 1, reset: true },
            { tag: "videos folder", source: "controller", signal: "signalDownloadVideos", arg: 2, reset: true },
            { tag: "music folder", source: "controller", signal: "signalDownloadMusic", arg: 1, reset: true },
            { tag: "pl videos folder", source: "controller", signal: "signalDownloadPlVideos", arg: 2, reset: true },
            { tag: "pl music folder", source: "controller", signal: "signalDownloadPlMusic", arg: 1, reset: true },
            { tag: "processing start", source: "tools", signal: "signalStartCopy", arg: 2, reset: true },
            { tag: "preparing playlists", source: "tools", signal: "signalProcessPlVideos", arg: 2, reset: true },
            { tag: "copying playlists", source: "tools", signal: "signalCopyingPlVideos", arg: 1, reset: true },
            { tag: "copying music", source: "tools", signal: "signalCopyingMusic", arg: 2, reset: true },
            { tag: "run start again within the run", source: "controller", signal: "signalStartDownload",
              arg: 2, reset: false, running: true }
        ]
    }

    function test_stage_start_resets_progress(data) {
        find("popupInitialDischargeLoader").open()
        mainControllerView.signalContentWork(1)
        mainControllerView.signalStartDownload(2)
        mainControllerView.signalDownloadProcessValue(1)
        compare(pageChild("percentage").text, "100\u00a0%")
        var source = data.source === "controller" ? mainControllerView : toolsView
        source[data.signal](data.arg)
        compare(win.downloadProgressValue, data.reset ? 0 : 1)
        compare(findChild(find("popupInitialDischarge").contentItem, "percentage").text,
                data.reset ? "0\u00a0%" : "100\u00a0%")
    }

    function test_player_failure_notice_data() {
        return [
            { tag: "not installed", value: 1, notice: "No se encontró el reproductor." },
            { tag: "did not start", value: 2, notice: "No se pudo abrir el reproductor." },
            { tag: "ended with an error", value: 3, notice: "El reproductor se cerró con un error." }
        ]
    }

    // The controller reports the failure, then the end that gives the launcher back.
    function test_player_failure_notice(data) {
        clickAndProcess(pageChild("program"))
        mainControllerView.signalPlayerFailed(data.value)
        mainControllerView.signalFinishedProcess(-1)
        noticeShown(data.notice)
        verify(pageChild("program").enabled)
    }

    function test_finished_download_starts_worker_data() {
        return [
            { tag: "initial", value: 1, calls: ["setOperation(1)", "start()"] },
            { tag: "update", value: 2, calls: ["setOperation(2)", "start()"] }
        ]
    }

    function test_finished_download_starts_worker(data) {
        mainControllerView.signalFinishedDownload(data.value)
        compare(callLog.calls, data.calls)
    }

    // The update run that startDownloadAt begins writes into the staging folder that the
    // clean-up deletes: it starts only once the clean-up's run has finished. The first
    // finished() after signalFinishCopy belongs to the run that sent it.
    function test_finish_copy_initial_data() {
        return [
            { tag: "both runs end after the version call", finishesDuringCall: 0 },
            { tag: "processing run ends during the version call", finishesDuringCall: 1 },
            { tag: "both runs end during the version call", finishesDuringCall: 2 }
        ]
    }

    function test_finish_copy_initial(data) {
        mainControllerView.signalContentWork(1)
        mainControllerView.signalStartDownload(1)
        tryCompare(find("popupInitialDischarge"), "opened", true)
        mainControllerView.signalFinishedDownload(1) // the processing run
        callLog.clear()
        var initialPopupDuringCall = true
        handleWaiting("putVersionAmemberI", function() {
            initialPopupDuringCall = find("popupInitialDischarge").opened
            for (var i = 0; i < data.finishesDuringCall; ++i)
                toolsView.finished()
        })

        toolsView.signalFinishCopy(1)

        var expected = ["setOperation(3)", "start()", "putVersionAmemberI()"]
        if (data.finishesDuringCall === 2)
            expected.push("startDownloadAt()")
        compare(callLog.calls, expected)
        compare(initialPopupDuringCall, false)

        for (var ended = data.finishesDuringCall; ended < 2; ++ended) {
            compare(callLog.calls, expected)
            toolsView.finished()
        }
        compare(callLog.calls, ["setOperation(3)", "start()", "putVersionAmemberI()", "startDownloadAt()"])

        // Later runs (the update's own processing and clean-up) start nothing more.
        toolsView.finished()
        toolsView.finished()
        compare(callLog.calls.length, 4)
        tryCompare(find("popupInitialDischarge"), "visible", false)
    }

    // The finished panel is the controller's word that everything arrived, never the
    // worker's end alone.
    function test_finish_copy_update_data() {
        return [
            { tag: "complete", complete: true, panel: "recDownloadInProcessFinish", title: "", text: "" },
            { tag: "three files missing", missing: 3, panel: "recRetry",
              title: "Actualización incompleta",
              text: "No se pudieron descargar 3 archivos. " + retryLater },
            { tag: "one file missing", missing: 1, panel: "recRetry",
              title: "Actualización incompleta",
              text: "No se pudo descargar un archivo. " + retryLater },
            { tag: "a playlist failed", missing: 0, panel: "recRetry",
              title: "Actualización incompleta",
              text: "Parte del contenido no se pudo descargar o preparar. " + retryLater },
            // Never a count that is too low: without a list nobody knows how many are missing.
            { tag: "a list failed", missing: -1, panel: "recRetry",
              title: "Actualización incompleta",
              text: "No se pudo conectar con el servidor de contenido para saber qué falta. " + retryLater },
            // Retrying cannot fetch what the server does not have.
            { tag: "not on the server", missing: 2, notOnServer: 2, panel: "recRetry",
              title: "Actualización incompleta",
              text: "2 archivos no están en el servidor de contenido. Reintentar no servirá hasta que el servicio lo corrija." },
            { tag: "one not on the server", missing: 1, notOnServer: 1, panel: "recRetry",
              title: "Actualización incompleta",
              text: "Un archivo no está en el servidor de contenido. Reintentar no servirá hasta que el servicio lo corrija." },
            { tag: "some not on the server", missing: 3, notOnServer: 1, panel: "recRetry",
              title: "Actualización incompleta",
              text: "No se pudieron descargar 3 archivos. Uno no está en el servidor de contenido: reintentarlo no servirá hasta que el servicio lo corrija. " + retryLater }
        ]
    }

    function test_finish_copy_update(data) {
        mainControllerView.signalContentWork(1)
        mainControllerView.signalStartDownload(2)
        handleWaiting("putVersionAmember", function() {
            mainControllerView.signalContentWork(0)
            if (data.notOnServer)
                mainControllerView.signalFilesNotOnServer(data.notOnServer)
            if (data.complete)
                mainControllerView.signalContentComplete()
            else
                mainControllerView.signalContentIncomplete(data.missing)
        })
        toolsView.signalFinishCopy(2)
        compare(callLog.calls, ["setOperation(3)", "start()", "putVersionAmember()"])
        compare(panelShown(), data.panel)
        if (!data.complete) {
            compare(pageChild("retryTitle").text, data.title)
            compare(pageChild("retryText").text, data.text)
            // Not while the clean-up runs.
            verify(!pageChild("retryButton").visible)
        }
        toolsView.finished()
        toolsView.finished()
        compare(callLog.calls.length, 3)
        compare(pageChild("retryButton").visible, !data.complete)
    }

    // A run that began with the first download says so; the next update run is an update.
    function test_first_download_incomplete() {
        handleWaiting("putVersionAmember", function() {
            mainControllerView.signalContentIncomplete(2)
        })
        mainControllerView.signalStartDownload(1)
        mainControllerView.signalStartDownload(2)
        toolsView.signalFinishCopy(2)
        compare(pageChild("retryTitle").text, "Descarga incompleta")
        compare(pageChild("retryText").text, "No se pudieron descargar 2 archivos. " + retryLater)
        mainControllerView.signalStartDownload(2)
        toolsView.signalFinishCopy(2)
        compare(pageChild("retryTitle").text, "Actualización incompleta")
    }

    function test_popups_hide_the_page_data() {
        return [
            { tag: "close question", popup: "popupCloseProgram",
              open: function() { win.opendPopupCloseProgram() } },
            { tag: "loading", popup: "popupStart", open: function() { find("popupStartLoader").open() } },
            { tag: "first download", popup: "popupInitialDischarge",
              open: function() { mainControllerView.signalStartDownload(1) } }
        ]
    }

    // Opaque pop-ups: nothing of the page beneath shows through, such as its logo.
    function test_popups_hide_the_page(data) {
        var logo = pageChild("logo")
        var corner = logo.mapToItem(null, 0, 0)
        data.open()
        tryCompare(find(data.popup), "opened", true)
        waitForRendering(win.contentItem)
        var image = grabImage(win.contentItem)
        for (var y = corner.y; y < corner.y + logo.height; y += 2) {
            for (var x = corner.x; x < corner.x + logo.width; x += 2) {
                if (!colorNear(image.pixel(x, y), win.backGroundColor))
                    fail("the page shows through at " + x + ", " + y + ": " + image.pixel(x, y))
            }
        }
    }

    function test_download_status_data() {
        return [
            { tag: "early, no estimate", args: [0, 12, 0.4, -1, false, 2.25, -1],
              text: "0 de 12 archivos listos · 0,4 MB · 2,3 MB/s" },
            { tag: "size estimated, minutes left", args: [3, 12, 154.26, 480.4, true, 11.2, 130],
              text: "3 de 12 archivos listos · 154 de unos 480 MB · 11 MB/s · quedan 2 min" },
            { tag: "gigabytes, hours left", args: [0, 1, 1536, 4812.5, false, 0.5, 7500],
              text: "0 de 1 archivo listo · 1,5 de 4,7 GB · 510 KB/s · quedan 2 h 5 min" },
            { tag: "crawling line", args: [2, 3, 12, -1, false, 0.0042, -1],
              text: "2 de 3 archivos listos · 12 MB · 4,3 KB/s" },
            { tag: "no figure yet", args: [2, 3, 12, 30, false, 0, -1],
              text: "2 de 3 archivos listos · 12 de 30 MB · calculando…" },
            { tag: "seconds left", args: [11, 12, 3, 3.2, false, 1, 20],
              text: "11 de 12 archivos listos · 3,0 de 3,2 MB · 1,0 MB/s · quedan menos de 1 min" }
        ]
    }

    // The status line as read: its lines joined by the separator it leaves out at their ends.
    function statusText(item) {
        return item.text.replace(/\u00a0/g, " ").split("\n").join(" · ")
    }

    // A folder of one large file moves the ring too; the status line shows under the titles,
    // broken only between its parts, never with a separator at a line's end.
    function test_download_status(data) {
        mainControllerView.signalContentWork(1)
        mainControllerView.signalStartDownload(2)
        mainControllerView.signalDownloadFraction(0.456)
        compare(win.downloadProgressValue, 0.46)
        mainControllerView.signalDownloadStatus(data.args[0], data.args[1], data.args[2],
                                                data.args[3], data.args[4], data.args[5],
                                                data.args[6])
        var status = pageChild("downloadStatus")
        verify(status.visible)
        var lines = status.text.replace(/\u00a0/g, " ").split("\n")
        compare(lines.join(" · "), data.text)
        lines.forEach(function(line) { verify(!/(^·)|(·$)/.test(line.trim()), line) })
        verify(status.contentWidth <= status.width + 1, status.text)
        mainControllerView.signalFinishedDownload(2)
        verify(!pageChild("downloadStatus").visible)
    }

    // While the transfers wait to try again the line says so instead of a speed of nothing.
    function test_connection_wait() {
        find("popupInitialDischargeLoader").open()
        mainControllerView.signalContentWork(1)
        mainControllerView.signalStartDownload(2)
        mainControllerView.signalDownloadStatus(1, 3, 12, -1, false, 0.5, -1)
        mainControllerView.signalConnectionWait(4)
        compare(statusText(pageChild("downloadStatus")), "Conexión perdida, reintentando en 4 s…")
        compare(statusText(findChild(find("popupInitialDischarge").contentItem, "downloadStatus")),
                "Conexión perdida, reintentando en 4 s…")
        mainControllerView.signalConnectionWait(3)
        compare(statusText(pageChild("downloadStatus")), "Conexión perdida, reintentando en 3 s…")
        mainControllerView.signalConnectionWait(0)
        compare(statusText(pageChild("downloadStatus")), "1 de 3 archivos listos · 12 MB · 510 KB/s")
    }

    function test_disk_space_short_data() {
        return [
            { tag: "every size known", atLeast: false,
              text: "Se necesitan 1.250 MB más de espacio libre. Libera espacio y pulsa Reintentar." },
            { tag: "some sizes unknown", atLeast: true,
              text: "Se necesitan al menos 1.250 MB más de espacio libre. Libera espacio y pulsa Reintentar." }
        ]
    }

    function test_disk_space_short(data) {
        mainControllerView.signalStartDownload(2)
        mainControllerView.signalDiskSpaceShort(1250, data.atLeast)
        handleWaiting("putVersionAmember", function() {
            mainControllerView.signalContentIncomplete(2)
        })
        toolsView.signalFinishCopy(2)
        compare(pageChild("retryTitle").text, "Espacio en disco insuficiente")
        compare(pageChild("retryText").text, data.text)
        // A later incomplete run without a disk problem says what it is.
        handleWaiting("putVersionAmember", function() {
            mainControllerView.signalContentIncomplete(1)
        })
        mainControllerView.signalStartDownload(2)
        toolsView.signalFinishCopy(2)
        compare(pageChild("retryTitle").text, "Actualización incompleta")
    }

    function test_check_failed_data() {
        return [
            { tag: "content server", value: 1, title: "No se pudo comprobar si hay contenido nuevo",
              text: "El servidor de contenido no responde. Puedes seguir usando los programas." },
            { tag: "membership service silent", value: 2, title: "No se pudo leer tu cuenta",
              text: "El servicio de membresía no responde. Puedes seguir usando los programas." },
            { tag: "membership record unreadable", value: 3, title: "No se pudo leer tu cuenta",
              text: "El servicio de membresía respondió, pero no se pudieron leer los datos de tu cuenta. Puedes seguir usando los programas." }
        ]
    }

    function test_check_failed(data) {
        mainControllerView.signalCheckFailed(data.value)
        verify(pageChild("recRetry").visible)
        verify(!pageChild("recOk").visible)
        compare(pageChild("retryTitle").text, data.title)
        compare(pageChild("retryText").text, data.text)
        verify(pageChild("retryButton").visible)
        verify(pageChild("program").enabled)
    }

    // A folder of the installation that cannot be written: the run never started, and the
    // text names the folder so that the user knows what to fix.
    function test_folder_not_writable() {
        mainControllerView.signalContentWork(1)
        mainControllerView.signalContentWork(0)
        mainControllerView.signalFolderNotWritable("C:\\Program Files\\Zalvo\\media")
        verify(pageChild("recRetry").visible)
        compare(pageChild("retryTitle").text, "No se puede guardar el contenido")
        compare(pageChild("retryText").text,
                "Zalvo no tiene permiso para escribir en C:\\Program Files\\Zalvo\\media. Instálalo en una carpeta en la que puedas escribir, o pide ese permiso a quien administra el equipo, y pulsa Reintentar. Puedes seguir usando los programas.")
        verify(pageChild("retryButton").visible)
        verify(pageChild("program").enabled)
    }

    // Reintentar decides again; it hides while the run it started goes on, and a second
    // press during the call does nothing.
    function test_retry_starts_a_new_decision() {
        mainControllerView.signalCheckFailed(1)
        var pressesDuringCall = 0
        handleWaiting("retryContent", function() {
            mainControllerView.signalContentWork(1)
            mainControllerView.signalStartDownload(2)
            win.retry()
            pressesDuringCall += 1
        })
        clickAndProcess(pageChild("retryButton"))
        compare(pressesDuringCall, 1)
        compare(controllerCalls("retryContent"), ["retryContent()"])
        verify(!pageChild("recRetry").visible)
        verify(pageChild("recDownloadInProcess").visible)

        mainControllerView.signalFinishedDownload(2)
        toolsView.signalPreparationFailed(2)
        handleWaiting("putVersionAmember", function() {
            mainControllerView.signalContentWork(0)
            mainControllerView.signalContentIncomplete(0)
        })
        toolsView.signalFinishCopy(2)
        compare(controllerCalls("notePreparationFailed"), ["notePreparationFailed(2)"])
        verify(pageChild("recRetry").visible)
        // The run the retry started failed too: it says when it was tried.
        compare(pageChild("lastRetry").text, "Último intento: hace unos segundos")
        verify(!pageChild("retryButton").visible) // processing and clean-up still end
        toolsView.finished()
        verify(!pageChild("retryButton").visible)
        toolsView.finished()
        verify(pageChild("retryButton").visible)
    }

    // A press shows the check at once; a retry that fails again says when it was tried.
    function test_retry_shows_the_check_and_when_it_was_tried() {
        mainControllerView.signalCheckFailed(1)
        verify(!pageChild("lastRetry").visible) // a first failure: no try yet
        var duringCall = ""
        var indicatorRunning = false
        handleWaiting("retryContent", function() {
            duringCall = panelShown()
            indicatorRunning = findChild(currentPage(), "checkingIndicator").running
            mainControllerView.signalContentWork(1)
            mainControllerView.signalContentWork(0)
            mainControllerView.signalCheckFailed(1)
        })
        clickAndProcess(pageChild("retryButton"))
        compare(duringCall, "recChecking")
        verify(indicatorRunning)
        compare(pageChild("checkingText").text, "Comprobando…")
        compare(panelShown(), "recRetry")
        verify(pageChild("lastRetry").visible)
        compare(pageChild("lastRetry").text, "Último intento: hace unos segundos")
        verify(pageChild("retryButton").visible)
    }

    // The same when the membership service did not answer at start: the retry signs in.
    function test_retry_of_the_sign_in_says_when_it_was_tried() {
        cleanup()
        openWindow(8, "dj")
        waitForPage("homePage")
        compare(panelShown(), "recRetry")
        verify(!pageChild("lastRetry").visible)
        clickAndProcess(pageChild("retryButton"))
        compare(controllerCalls("loginQuery"), ["loginQuery()"])
        compare(panelShown(), "recRetry")
        compare(pageChild("lastRetry").text, "Último intento: hace unos segundos")
    }

    // During a download the close question says what becomes of it.
    function test_close_question_during_a_download_data() {
        return [
            { tag: "download", busy: true, workers: 0, told: true },
            { tag: "processing", busy: false, workers: 1, told: true },
            { tag: "nothing under way", busy: false, workers: 0, told: false }
        ]
    }

    function test_close_question_during_a_download(data) {
        mainControllerView.signalContentWork(data.busy ? 1 : 0)
        if (data.workers)
            mainControllerView.signalFinishedDownload(2)
        win.opendPopupCloseProgram()
        tryCompare(find("popupCloseProgram"), "opened", true)
        var consequence = find("closeConsequence")
        compare(consequence.visible, data.told)
        compare(consequence.text, "La descarga se detendrá y continuará la próxima vez que abras el programa")
        find("popupCloseProgram").close()
    }

    function test_library_date_data() {
        return [
            { tag: "known", date: "13/12/2026", shown: true },
            { tag: "not known", date: "", shown: false }
        ]
    }

    // The day of the last complete run, as the controller keeps it; again after a run.
    function test_library_date(data) {
        cleanup()
        mainControllerView.lastUpdate = data.date
        openWindow(2, "dj")
        waitForPage("homePage")
        compare(pageChild("libraryUpdated").visible, data.shown)
        if (data.shown)
            compare(pageChild("libraryUpdated").text, "Biblioteca actualizada el 13/12/2026")
        mainControllerView.lastUpdate = "14/12/2026"
        mainControllerView.signalContentWork(1)
        mainControllerView.signalContentWork(0)
        mainControllerView.signalContentComplete()
        compare(pageChild("libraryUpdated").text, "Biblioteca actualizada el 14/12/2026")
    }

    function test_sign_out() {
        var button = pageChild("signOutButton")
        compare(button.text, "Cerrar sesión")
        // Not while content work is open, nor while the worker prepares it.
        mainControllerView.signalContentWork(1)
        verify(!button.enabled)
        mainControllerView.signalContentWork(0)
        mainControllerView.signalFinishedDownload(2)
        verify(!button.enabled)
        toolsView.finished()
        verify(button.enabled)
        mainControllerView.signalCheckFailed(1)

        clickAndProcess(button)
        compare(controllerCalls("signOut"), ["signOut()"])
        waitForPage("loginPage")
        compare(find("stackView").depth, 1)
        compare(pageChild("username").text, "")
        compare(win.runState.retryAvailable, false)
    }

    // The controller refuses while it still works: the page stays.
    function test_sign_out_refused() {
        mainControllerView.signOutResult = false
        clickAndProcess(pageChild("signOutButton"))
        compare(controllerCalls("signOut"), ["signOut()"])
        wait(50)
        compare(currentPage().objectName, "homePage")
    }

    function test_retry_after_a_welcome_shows_it() {
        mainControllerView.signalCheckFailed(2)
        handleWaiting("retryContent", function() { mainControllerView.signalWelcome() })
        clickAndProcess(pageChild("retryButton"))
        verify(!pageChild("recRetry").visible)
        verify(pageChild("recOk").visible)
        // A later failure of its own is a first one again.
        mainControllerView.signalCheckFailed(1)
        verify(!pageChild("lastRetry").visible)
    }

    function test_initial_download_during_login_shows_above_login_page() {
        cleanup()
        openWindow(3)
        waitForPage("loginPage")
        handleWaiting("login", function() {
            mainControllerView.signalStartDownload(1)
            mainControllerView.signalDownloadVideos(1)
        })
        pageChild("username").text = "dj"
        pageChild("password").text = "secreto"
        clickAndProcess(pageChild("loginButton"))
        waitForPage("homePage")
        tryCompare(find("popupInitialDischarge"), "opened", true)
        compare(win.downloadTitle2, "Descargando videos. Esto puede tardar una hora o más.")
    }

    function test_launcher() {
        var program = pageChild("program")
        compare(program.text, "SMPlayer")
        clickAndProcess(program)
        compare(callLog.calls, ["startProgram()"])
        compare(win.boolProgram, true)
        compare(win.enableProgram, false)
        verify(!program.enabled)
        compare(String(program.background.color), String(win.buttonColor))

        clickAndProcess(program)
        compare(callLog.calls, ["startProgram()"])

        mainControllerView.signalFinishedProcess(0)
        compare(win.boolProgram, false)
        compare(win.enableProgram, true)
        compare(String(program.background.color), String(win.accentColor))
        clickAndProcess(program)
        compare(callLog.calls, ["startProgram()", "startProgram()"])
    }

    function test_finished_process_without_launch_changes_nothing() {
        win.enableProgram = false
        mainControllerView.signalFinishedProcess(1)
        compare(win.boolProgram, false)
        compare(win.enableProgram, false)
    }

    function test_close_confirmation_above_initial_download() {
        mainControllerView.signalStartDownload(1)
        var initial = find("popupInitialDischarge")
        tryCompare(initial, "opened", true)
        clickAndProcess(findChild(initial.contentItem, "buttomClose"))
        var confirmation = find("popupCloseProgram")
        tryCompare(confirmation, "opened", true)
        clickAndProcess(find("buttonNo"))
        tryCompare(confirmation, "visible", false)
        verify(initial.opened)

        clickAndProcess(findChild(initial.contentItem, "buttomMinimizar"))
        tryCompare(win, "visibility", Window.Minimized)
        win.showNormal()
    }

    function test_home_header_buttons() {
        clickAndProcess(pageChild("buttomClose"))
        tryCompare(find("popupCloseProgram"), "opened", true)
        compare(pageChild("buttomClose").focusPolicy, Qt.NoFocus)
        compare(pageChild("buttomMinimizar").focusPolicy, Qt.NoFocus)
    }
}
