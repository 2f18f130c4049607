#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <functional>

// Runs the event loop until something ends it, as main() does, with the given first event; a
// loop that nothing ends would hang the test, so a late fallback ends it with a status no test
// expects.
inline int runEventLoop(std::function<void()> firstEvent) {
    QTimer::singleShot(0, qApp, std::move(firstEvent));
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    fallback.start(30000);
    return QCoreApplication::exec();
}
