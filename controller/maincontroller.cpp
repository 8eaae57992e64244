#include "maincontroller.h"

#include "app/constants.h"

MainController::MainController(const AppConfig &config, QObject *parent)
    : QObject(parent)
    , networkManager(config)
    , pendingFolders(Constants::downloadFolders)
    , config(config)
{
    connect(&networkManager, SIGNAL(signalUserId(int)), this, SLOT(setInfoUser(int)));
    connect(&launcherProcess, SIGNAL(finished(int)), this, SLOT(finishedSlot(int)));
    connect(&downloader, &Downloader::signalFinishedDownload, this,
            &MainController::finishedDownload);
}

MainController::~MainController() = default;

QString MainController::getVersion() { return Constants::appVersion; }
QString MainController::getBackgroundColor() { return Constants::colorBackground; }
QString MainController::getAccentColor() { return Constants::colorAccent; }
QString MainController::getTextColor() { return Constants::colorText; }

QString MainController::getUserName()
{
    return userInfo.value(QStringLiteral("username")).toString();
}

// --- to be completed ---
int MainController::getCheckUserLogged() { return 3; }
int MainController::login(QString, QString, bool) { return 1; }
int MainController::loginQuery() { return 1; }
void MainController::startProgram() {}
void MainController::validateVersion() {}
void MainController::startDownload() {}
void MainController::putVersionAmember() {}
void MainController::startDownloadAt() {}
void MainController::putVersionAmemberI() {}
void MainController::setInfoUser(int) {}
void MainController::finishedSlot(int value) { emit signalFinishedProcess(value); }
void MainController::downloadProcessValueSlot(float value) { emit signalDownloadProcessValue(value); }
void MainController::finishedDownload() {}
