#include "view/accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// The Accessible attached object that the item's declarations filled in, if any.
QObject *attachedAccessible(const QQuickItem *item)
{
    for (QObject *child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

// Tells assistive technology that the item's value moved. Lives as the item's child, so it
// ends with the item.
class ValueNotifier : public QObject
{
    Q_OBJECT

public:
    explicit ValueNotifier(QQuickItem *watched) : QObject(watched), item(watched) {}

public slots:
    void notify()
    {
        QAccessibleValueChangeEvent event(item, item->property("value"));
        QAccessible::updateAccessibility(&event);
    }

private:
    QQuickItem *item;
};

// An item with value, minimumValue and maximumValue properties, read as a progress bar:
// name and description from its Accessible declarations, the value from its properties.
// The item is a leaf: what it draws inside is not read.
class ProgressAccessible : public QAccessibleObject, public QAccessibleValueInterface
{
public:
    explicit ProgressAccessible(QQuickItem *item) : QAccessibleObject(item)
    {
        if (!item->findChild<ValueNotifier *>(QString(), Qt::FindDirectChildrenOnly)) {
            const int signal = item->metaObject()->indexOfSignal("valueChanged()");
            if (signal >= 0) {
                auto *notifier = new ValueNotifier(item);
                QObject::connect(item, item->metaObject()->method(signal), notifier,
                                 notifier->metaObject()->method(
                                     notifier->metaObject()->indexOfSlot("notify()")));
            }
        }
    }

    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QWindow *window() const override { return item()->window(); }

    QRect rect() const override
    {
        const QQuickWindow *itemWindow = item()->window();
        if (!itemWindow)
            return {};
        const QRectF scene = item()->mapRectToScene(
            QRectF(0, 0, item()->width(), item()->height()));
        return { itemWindow->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize() };
    }

    // The nearest ancestor that assistive technology sees; the window above the root.
    QAccessibleInterface *parent() const override
    {
        const QQuickWindow *itemWindow = item()->window();
        for (QQuickItem *ancestor = item()->parentItem(); ancestor;
             ancestor = ancestor->parentItem()) {
            if (itemWindow && ancestor == itemWindow->contentItem())
                break;
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(ancestor))
                return iface;
        }
        return itemWindow ? QAccessible::queryAccessibleInterface(item()->window()) : nullptr;
    }

    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text type) const override
    {
        const QObject *attached = attachedAccessible(item());
        switch (type) {
        case QAccessible::Name:
            return attached ? attached->property("name").toString() : QString();
        case QAccessible::Description:
            return attached ? attached->property("description").toString() : QString();
        case QAccessible::Value: {
            const double fraction = (currentValue().toDouble() - minimumValue().toDouble())
                / qMax(1e-9, maximumValue().toDouble() - minimumValue().toDouble());
            return QString::number(int(fraction * 100 + 1e-6)) + QStringLiteral(" %");
        }
        default:
            return {};
        }
    }

    QAccessible::Role role() const override { return QAccessible::ProgressBar; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !item()->isVisible();
        state.offscreen = !item()->window() || !item()->window()->isVisible();
        state.readOnly = true;
        return state;
    }

    QVariant currentValue() const override { return item()->property("value"); }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return item()->property("maximumValue"); }
    QVariant minimumValue() const override { return item()->property("minimumValue"); }
    QVariant minimumStepSize() const override { return 0; }
};

QAccessibleInterface *interfaceFactory(const QString &className, QObject *object)
{
    // Asked once per class of the object's ancestry, most derived first: answering for that
    // one comes before Qt Quick's own factory, which answers for QQuickItem. The first
    // question comes while the item is being created, before its Accessible declarations
    // apply, and the answer is kept: recognise the item by its properties instead.
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    const QMetaObject *type = item->metaObject();
    if (type->indexOfProperty("value") >= 0 && type->indexOfProperty("minimumValue") >= 0
        && type->indexOfProperty("maximumValue") >= 0)
        return new ProgressAccessible(item);
    return nullptr;
}

} // namespace

void Accessibility::install()
{
    qmlRegisterSingletonType<Accessibility>(
        "Zalvo", 1, 0, "Accessibility",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new Accessibility; });
    QAccessible::installFactory(interfaceFactory);
}

void Accessibility::announce(QQuickItem *item) const
{
    if (!item)
        return;
    QAccessibleEvent event(item, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

#include "accessibility.moc"
