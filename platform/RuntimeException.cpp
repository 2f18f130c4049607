#include "platform/RuntimeException.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <typeinfo>

namespace {

QString demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : mangled);
}

// backtrace_symbols gives "binary(mangled+0x1a) [0x...]"; keep the readable function name.
QString describeFrame(const char* symbol) {
    const QString line = QString::fromUtf8(symbol);
    const qsizetype open = line.indexOf(QLatin1Char('('));
    const qsizetype plus = line.indexOf(QLatin1Char('+'), open);
    if (open >= 0 && plus > open + 1)
        return demangle(line.mid(open + 1, plus - open - 1).toUtf8().constData());
    return line;
}

} // namespace

// The stack of an exception starts where it was made: the constructors of its class and of the
// classes it derives from (subclasses that inherit a constructor add a frame each) are left out.
namespace {

QStringList stackOfNewException() {
    QStringList stack = captureStack(1);
    while (!stack.isEmpty() && stack.constFirst().contains(QLatin1String("Exception::")))
        stack.removeFirst();
    return stack;
}

} // namespace

QStringList captureStack(int framesToSkip) {
    constexpr int maxFrames = 64;
    void* frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
    QStringList stack;
    if (!symbols)
        return stack;
    for (int i = 1 + framesToSkip; i < count; ++i)
        stack.append(describeFrame(symbols.get()[i]));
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
