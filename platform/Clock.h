#pragma once

#include <QDateTime>
#include <functional>

// The one source of the current time, so that tests can set it.
namespace Clock {

QDateTime now();
// Seconds since 1970 with a fractional part.
double secondsSince1970();

// Replaces the system clock; an empty function restores it.
void setSource(std::function<QDateTime()> source);

} // namespace Clock
