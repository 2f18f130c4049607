/*
 * Gives the current time from a settable function, or from the system clock when none is set.
 */
#include "platform/Clock.h"

namespace {

// A function-local static is built on first use, whatever order static objects are initialised in.
std::function<QDateTime()>& source() {
    static std::function<QDateTime()> replacement;
    return replacement;
}

} // namespace

namespace Clock {

QDateTime now() {
    return source() ? source()() : QDateTime::currentDateTime();
}

double secondsSince1970() {
    return double(now().toMSecsSinceEpoch()) / 1000.0;
}

void setSource(std::function<QDateTime()> replacement) {
    source() = std::move(replacement);
}

} // namespace Clock
