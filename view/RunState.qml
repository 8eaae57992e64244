import QtQuick 2.10

// What the window knows of the content work: whether the controller has work open, the
// worker runs not yet finished, the update that waits for the clean-up, and which panel
// the home page shows. The controller says when its work starts and ends; the window
// counts the worker runs it starts.
QtObject {
    id: root

    enum Panel {
        Idle, // no status panel
        Welcome, // the content is up to date
        Download, // an update is being downloaded or prepared
        Finished, // the update arrived whole
        Retry, // it could not be checked or is incomplete: the retry panel
        Checking // a retry is under way
    }

    property bool busy: false
    property int workerRuns: 0
    // After the initial pack the update run writes into the staging folder, so it must
    // not start before the clean-up that deletes that folder has ended.
    property bool updateAwaitingCleanup: false
    property int panel: RunState.Idle
    // When the retry that failed again was pressed (Date.now()); 0 when the panel shows
    // a first failure.
    property real retriedAt: 0
    // When Reintentar was pressed, until the work it started has shown its outcome.
    property real retryPressedAt: 0

    readonly property bool retryAvailable: panel === RunState.Retry && !busy && workerRuns === 0
    // A close request asks first while content is being fetched or prepared.
    readonly property bool closeNeedsQuestion: busy || workerRuns > 0

    // The clean-up the update waited for has ended.
    signal cleanupEnded()

    function workerStarted() {
        workerRuns += 1
    }

    function workerFinished() {
        if (workerRuns > 0)
            workerRuns -= 1
        if (workerRuns === 0 && updateAwaitingCleanup) {
            updateAwaitingCleanup = false
            cleanupEnded()
        }
    }

    // Called once the clean-up has been started: every worker run before it ends first.
    function awaitCleanup() {
        updateAwaitingCleanup = true
        if (workerRuns === 0)
            workerFinished()
    }

    // The check shows at once: it may wait for a silent service.
    function retryPressed() {
        retryPressedAt = Date.now()
        panel = RunState.Checking
    }

    function showRetry() {
        retriedAt = retryPressedAt
        retryPressedAt = 0
        panel = RunState.Retry
    }

    onPanelChanged: {
        if (panel === RunState.Idle || panel === RunState.Welcome || panel === RunState.Finished)
            retryPressedAt = 0
    }
}
