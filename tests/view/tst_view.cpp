// Declarative tests of the window, its pages and pop-ups against stand-ins of the two
// native objects. The test cases are the tst_*.qml files in qml/.
#include "buildconfig.h"
#include "standins.h"
#include "view/windowlook.h"

#include <QDesktopServices>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        WindowLook::apply();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &log, "openUrl");
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("mainControllerView"), &controller);
        context->setContextProperty(QStringLiteral("toolsView"), &tools);
        context->setContextProperty(QStringLiteral("callLog"), &log);
        context->setContextProperty(
            QStringLiteral("expectedRecoveryUrl"),
            QStringLiteral(ZALVO_MEMBERSHIP_BASE_URL "/amember/login?sendpass"));
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

private:
    CallLog log;
    StandInController controller { &log };
    StandInTools tools { &log };
};

QUICK_TEST_MAIN_WITH_SETUP(tst_view, Setup)

#include "tst_view.moc"
