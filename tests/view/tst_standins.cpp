// The view tests run the window against stand-ins of the two native objects. Those are
// worth something only while they offer what the real ones offer: the same signals with
// the same argument types and names (the handlers read them by name), the same invokables
// with the same results.
#include "controller/maincontroller.h"
#include "standins.h"
#include "tools/toolsthread.h"

#include <QMetaMethod>
#include <QSet>
#include <QtTest>

namespace {

const char *kindOf(QMetaMethod::MethodType type)
{
    switch (type) {
    case QMetaMethod::Signal:
        return "signal";
    case QMetaMethod::Slot:
        return "slot";
    case QMetaMethod::Method:
        return "invokable";
    case QMetaMethod::Constructor:
        break;
    }
    return "constructor";
}

// "signal void signalDownloadStatus(int filesDone, ...)"
QString described(const QMetaMethod &method)
{
    QStringList parameters;
    const QList<QByteArray> types = method.parameterTypes();
    const QList<QByteArray> names = method.parameterNames();
    for (int i = 0; i < types.size(); ++i)
        parameters << QString::fromLatin1(types.at(i) + ' ' + names.value(i));
    return QStringLiteral("%1 %2 %3(%4)")
        .arg(QLatin1String(kindOf(method.methodType())), QLatin1String(method.typeName()),
             QLatin1String(method.name()), parameters.join(QStringLiteral(", ")));
}

// What the window can reach: the public signals and invokables the class adds to QObject,
// and those of its slots that the window calls.
QList<QMetaMethod> interfaceOf(const QMetaObject &meta, const QSet<QByteArray> &slotsCalled)
{
    QList<QMetaMethod> methods;
    for (int i = QObject::staticMetaObject.methodCount(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.access() != QMetaMethod::Public)
            continue;
        if (method.methodType() == QMetaMethod::Slot
            && !slotsCalled.contains(method.methodSignature()))
            continue;
        methods << method;
    }
    return methods;
}

void addRows(const char *object, const QMetaObject &real, const QMetaObject &standIn,
             const QSet<QByteArray> &slotsCalled)
{
    const QList<QMetaMethod> methods = interfaceOf(real, slotsCalled);
    for (const QMetaMethod &method : methods) {
        const int index = standIn.indexOfMethod(method.methodSignature().constData());
        const QString expected = described(method);
        QTest::addRow("%s %s", object, method.methodSignature().constData())
            << expected << (index < 0 ? QString() : described(standIn.method(index)));
    }
}

} // namespace

class TestStandIns : public QObject
{
    Q_OBJECT

private slots:
    void standInOffersWhatTheRealOneOffers_data();
    void standInOffersWhatTheRealOneOffers();
    void standInSignalsExist_data();
    void standInSignalsExist();
};

void TestStandIns::standInOffersWhatTheRealOneOffers_data()
{
    QTest::addColumn<QString>("real");
    QTest::addColumn<QString>("standIn"); // empty: the stand-in has no such method

    addRows("mainControllerView", MainController::staticMetaObject,
            StandInController::staticMetaObject, {});
    addRows("toolsView", ToolsThread::staticMetaObject, StandInTools::staticMetaObject,
            { QByteArrayLiteral("start()") });
}

void TestStandIns::standInOffersWhatTheRealOneOffers()
{
    QFETCH(QString, real);
    QFETCH(QString, standIn);
    QCOMPARE(standIn, real);
}

void TestStandIns::standInSignalsExist_data()
{
    QTest::addColumn<QString>("standIn");
    QTest::addColumn<bool>("real");

    // The stand-in's own, for the tests.
    const QSet<QByteArray> testsOnly = { QByteArrayLiteral("waiting(QString)") };
    const QMetaObject *pairs[][2] = {
        { &StandInController::staticMetaObject, &MainController::staticMetaObject },
        { &StandInTools::staticMetaObject, &ToolsThread::staticMetaObject },
    };
    for (const auto &pair : pairs) {
        const QMetaObject &standIn = *pair[0];
        for (int i = QObject::staticMetaObject.methodCount(); i < standIn.methodCount(); ++i) {
            const QMetaMethod method = standIn.method(i);
            if (method.methodType() != QMetaMethod::Signal
                || testsOnly.contains(method.methodSignature()))
                continue;
            const int index = pair[1]->indexOfSignal(method.methodSignature().constData());
            QTest::addRow("%s %s", standIn.className(), method.methodSignature().constData())
                << described(method) << (index >= 0);
        }
    }
}

// A test that emits a signal the real object never sends proves nothing.
void TestStandIns::standInSignalsExist()
{
    QFETCH(QString, standIn);
    QFETCH(bool, real);
    QVERIFY2(real, qPrintable(standIn + QStringLiteral(" is not a signal of the real object")));
}

QTEST_GUILESS_MAIN(TestStandIns)

#include "tst_standins.moc"
