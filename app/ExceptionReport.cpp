/*
 * Formats an exception as the lines of an alert text, either from the exception object or from its
 * separate parts.
 */
#include "app/ExceptionReport.h"

#include "platform/RuntimeException.h"

#include <algorithm>

namespace {
const QString heading = QStringLiteral("Unhandled exception");
}

QString buildExceptionReport(const RuntimeException* exception) {
    // A null exception gives the heading alone.
    if (!exception)
        return heading;
    return buildExceptionReport(exception->className(), exception->errorNumber(),
                                exception->message(), exception->stack());
}

QString buildExceptionReport(const QString& className, int errorNumber, const QString& message,
                             const QStringList& stack) {
    QStringList lines{heading};
    lines.append(QStringLiteral("Type: ") + className);
    lines.append(QStringLiteral("Number: ") + QString::number(errorNumber));
    if (!message.isEmpty())
        lines.append(QStringLiteral("Message: ") + message);
    // Example: a six-line stack adds "Stack: " before the first line and "- " before the next
    // three, and the last two are left out.
    const qsizetype shown = std::min<qsizetype>(4, stack.size());
    for (qsizetype i = 0; i < shown; ++i)
        lines.append((i == 0 ? QStringLiteral("Stack: ") : QStringLiteral("- ")) + stack[i]);
    return lines.join(QLatin1Char('\n'));
}
