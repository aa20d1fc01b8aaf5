#pragma once
// Controls are reached by their object names, as a window names them, rather
// than through accessors kept for tests.
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>
#include <QtGlobal>

namespace tovi::testing {

// The one child of parent (at any depth) of type T named name. A name that is
// missing, or given to two controls of that type, stops the test run: every
// lookup after it would be meaningless.
template <class T = QWidget>
T* Find(const QObject* parent, const QString& name) {
    const QList<T*> found = parent->findChildren<T*>(name);
    if (found.size() != 1)
        qFatal("%s holds %d controls of the expected type named \"%s\"", qPrintable(parent->objectName()),
               int(found.size()), qPrintable(name));
    return found.first();
}

}  // namespace tovi::testing
