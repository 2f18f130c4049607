#pragma once

#include "platform/RuntimeException.h"

#include <QObject>
#include <cstddef>
#include <exception>
#include <functional>
#include <tuple>
#include <type_traits>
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

namespace detail {

template <class Function, class Arguments, std::size_t... I>
constexpr bool takesLeading(std::index_sequence<I...>) {
    return std::is_invocable_v<Function&, std::tuple_element_t<I, Arguments>...>;
}

// Calls the handler with as many of the signal's leading arguments as it takes, as Qt does for
// a plain slot (a timer's private tag or a button's checked state is simply left off).
template <std::size_t Count, class Function, class Arguments>
void callWithLeading(Function& function, Arguments& arguments) {
    if constexpr (takesLeading<Function, Arguments>(std::make_index_sequence<Count>{})) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::invoke(function, std::get<I>(arguments)...);
        }
        (std::make_index_sequence<Count>{});
    } else {
        static_assert(Count > 0, "the handler does not fit the signal's arguments");
        if constexpr (Count > 0)
            callWithLeading<Count - 1>(function, arguments);
    }
}

} // namespace detail

// QObject::connect whose handler runs guarded. Handlers may take fewer arguments than the signal.
template <class Sender, class Signal, class Handler>
QMetaObject::Connection connect(const Sender* sender, Signal signal, const QObject* context,
                                Handler handler, Qt::ConnectionType type = Qt::AutoConnection) {
    return QObject::connect(
        sender, signal, context,
        [handler = std::move(handler)](auto&&... args) {
            guarded([&] {
                auto arguments = std::forward_as_tuple(args...);
                detail::callWithLeading<sizeof...(args)>(handler, arguments);
            });
        },
        type);
}

} // namespace Guard
