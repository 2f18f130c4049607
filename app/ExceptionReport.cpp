#include "app/ExceptionReport.h"

#include "platform/RuntimeException.h"

#include <QStringList>
#include <algorithm>

QString buildExceptionReport(const RuntimeException* exception) {
    QStringList lines{QStringLiteral("Unhandled exception")};
    if (exception) {
        lines.append(QStringLiteral("Type: ") + exception->className());
        lines.append(QStringLiteral("Number: ") + QString::number(exception->errorNumber()));
        if (!exception->message().isEmpty())
            lines.append(QStringLiteral("Message: ") + exception->message());
        const QStringList& stack = exception->stack();
        const qsizetype shown = std::min<qsizetype>(4, stack.size());
        for (qsizetype i = 0; i < shown; ++i)
            lines.append((i == 0 ? QStringLiteral("Stack: ") : QStringLiteral("- ")) + stack[i]);
    }
    return lines.join(QLatin1Char('\n'));
}
