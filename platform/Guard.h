#pragma once

#include "platform/RuntimeException.h"

#include <QObject>
#include <exception>
#include <functional>
#include <utility>

// Every piece of the program's code that Qt calls (a slot, a timer action, an event override, a
// thread body) runs through guarded(): whatever it throws is collected here and handed to the
// unhandled-exception handler on the main thread, so no exception ever unwinds through Qt.
namespace Guard {

using Handler = std::function<void(const RuntimeException*)>;

// The application installs its report here; until then exceptions are only swallowed.
void setUnhandledExceptionHandler(Handler handler);

// Hands a collected exception to the handler: at once on the main thread, queued from any other.
void report(std::exception_ptr error) noexcept;

template <class Function> void guarded(Function&& function) noexcept {
    try {
        std::forward<Function>(function)();
    } catch (...) {
        report(std::current_exception());
    }
}

// QObject::connect whose handler runs guarded. Handlers may take fewer arguments than the signal.
template <class Sender, class Signal, class Handler>
QMetaObject::Connection connect(const Sender* sender, Signal signal, const QObject* context,
                                Handler handler, Qt::ConnectionType type = Qt::AutoConnection) {
    return QObject::connect(
        sender, signal, context,
        [handler = std::move(handler)](auto&&... args) {
            guarded([&] { handler(std::forward<decltype(args)>(args)...); });
        },
        type);
}

} // namespace Guard
