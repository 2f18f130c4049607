#include "platform/Guard.h"

#include <QCoreApplication>
#include <QThread>

namespace {

Guard::Handler& installedHandler() {
    static Guard::Handler handler;
    return handler;
}

// Turns anything that was thrown into the report's RuntimeException and hands it over.
void deliver(std::exception_ptr error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const RuntimeException& exception) {
            if (installedHandler())
                installedHandler()(&exception);
        } catch (const std::exception& exception) {
            const ForeignException wrapped(exception);
            if (installedHandler())
                installedHandler()(&wrapped);
        } catch (...) {
            const ForeignException wrapped;
            if (installedHandler())
                installedHandler()(&wrapped);
        }
    } catch (...) {
        // The report itself failed (its alert, say); there is nobody left to tell.
    }
}

} // namespace

namespace Guard {

void setUnhandledExceptionHandler(Handler handler) {
    installedHandler() = std::move(handler);
}

void report(std::exception_ptr error) noexcept {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread()) {
        deliver(error);
        return;
    }
    QMetaObject::invokeMethod(
        application, [error] { deliver(error); }, Qt::QueuedConnection);
}

} // namespace Guard
