#pragma once

#include <QObject>

class QQuickItem;

// What Qt Quick's accessibility leaves out: a value for progress indicators (it gives one to
// sliders and spin boxes only; an item with value, minimumValue and maximumValue properties
// is read as a progress bar here) and a way to have a notice spoken as it appears.
class Accessibility : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Installs the interface factory and registers the declarative singleton
    // (import Zalvo 1.0; Accessibility.announce(item)). Call once, before the first
    // declarative file is loaded.
    static void install();

    // Screen readers speak an alert event's object at once, whatever has the focus.
    Q_INVOKABLE void announce(QQuickItem *item) const;
};
