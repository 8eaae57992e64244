#pragma once

#include <QUrl>

// Start-up: single-instance guard, application, controller, worker, engine, update
// check, main window. Returns the process exit status.
int runApplication(int &argc, char **argv, const QUrl &mainWindow);
