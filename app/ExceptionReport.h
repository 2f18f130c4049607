#pragma once

#include <QString>

class RuntimeException;

// The text of the unhandled-exception alert: "Unhandled exception", then the type, number,
// message (when there is one) and at most four call-stack lines, joined by line ends.
QString buildExceptionReport(const RuntimeException* exception);
