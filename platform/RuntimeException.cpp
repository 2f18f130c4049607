#include "platform/RuntimeException.h"

#include <boost/stacktrace.hpp>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {

QString demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : mangled);
}

// "function at file:line" from the debug information; the bare address only when there is not
// even a symbol for it.
QString describeFrame(const boost::stacktrace::frame& frame) {
    QString text = QString::fromStdString(frame.name());
    if (text.isEmpty())
        text = QStringLiteral("0x%1").arg(quintptr(frame.address()), 0, 16);
    const std::size_t line = frame.source_line();
    if (line > 0)
        text +=
            QStringLiteral(" at %1:%2").arg(QString::fromStdString(frame.source_file())).arg(line);
    return text;
}

// The stack of an exception starts where it was made: the constructors of its class and of the
// classes it derives from (subclasses that inherit a constructor add a frame each) are left out.
QStringList stackOfNewException() {
    QStringList stack = captureStack(1);
    while (!stack.isEmpty() && stack.constFirst().contains(QLatin1String("Exception::")))
        stack.removeFirst();
    return stack;
}

} // namespace

QStringList captureStack(int framesToSkip) {
    constexpr std::size_t maxFrames = 64;
    // Skips this function too.
    const boost::stacktrace::stacktrace frames(std::size_t(framesToSkip) + 1, maxFrames);
    QStringList stack;
    for (const boost::stacktrace::frame& frame : frames)
        stack.append(describeFrame(frame));
    return stack;
}

RuntimeException::RuntimeException(QString message, int errorNumber)
    : message_(std::move(message))
    , errorNumber_(errorNumber)
    , stack_(stackOfNewException())
    , what_(message_.toUtf8()) {}

RuntimeException::RuntimeException(QString className, QString message, int errorNumber)
    : className_(std::move(className))
    , message_(std::move(message))
    , errorNumber_(errorNumber)
    , stack_(stackOfNewException())
    , what_(message_.toUtf8()) {}

QString RuntimeException::className() const {
    return className_.isEmpty() ? demangledTypeName(typeid(*this)) : className_;
}

ForeignException::ForeignException(const std::exception& foreign)
    : RuntimeException(demangledTypeName(typeid(foreign)), QString::fromUtf8(foreign.what()), 0) {}

ForeignException::ForeignException()
    : RuntimeException(QStringLiteral("unknown exception"), QString(), 0) {}

QString demangledTypeName(const std::type_info& type) {
    return demangle(type.name());
}
