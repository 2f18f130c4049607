#pragma once

#include <QString>
#include <QStringList>

class RuntimeException;

// The text of the unhandled-exception alert: "Unhandled exception", then the type, number,
// message (when there is one) and at most four call-stack lines, joined by line ends.
QString buildExceptionReport(const RuntimeException* exception);

// The same report from the parts of an exception.
QString buildExceptionReport(const QString& className, int errorNumber, const QString& message,
                             const QStringList& stack);
