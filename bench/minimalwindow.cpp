// Baseline of the start-up benchmark: the least a Qt Quick Controls 2 (Material) program
// does before its window is mapped, set up the way the program sets itself up.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

int main(int argc, char *argv[])
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // As the program does; Qt 6 always scales.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
#endif
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/minimalwindow.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
