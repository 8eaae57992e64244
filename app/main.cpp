#include "app/application.h"
#include "app/platform.h"

#include <QDir>

int main(int argc, char *argv[])
{
    // Every path of the program is relative to its own folder: make it the working
    // directory before anything touches the disk, whatever folder it was started from.
    QDir::setCurrent(Platform::executableDirectory());
    return runApplication(argc, argv,
                          QUrl(QStringLiteral("qrc:/view/main.qml"), QUrl::TolerantMode));
}
