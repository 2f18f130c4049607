#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <typeinfo>

// Base of every exception the program raises. It keeps an error number, a message and the call
// stack of the place where it was made, so the unhandled-exception report can show them.
class RuntimeException : public std::exception {
public:
    explicit RuntimeException(QString message = {}, int errorNumber = 0);
    ~RuntimeException() override = default;

    // The dynamic class name, e.g. "IOException".
    QString className() const;
    int errorNumber() const { return errorNumber_; }
    QString message() const { return message_; }
    // One entry per call frame, innermost first.
    const QStringList& stack() const { return stack_; }

    const char* what() const noexcept override { return what_.constData(); }

protected:
    // For wrapping a foreign exception whose class name is known only as text.
    RuntimeException(QString className, QString message, int errorNumber);

private:
    QString className_;
    QString message_;
    int errorNumber_ = 0;
    QStringList stack_;
    QByteArray what_;
};

// A file or stream operation failed. The error number is the system's (errno) where the failing
// call gives one, otherwise Qt's code for the file error.
class IOException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

// A network request failed or timed out.
class NetworkException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

// Something other than a RuntimeException escaped a handler (a std::exception or worse).
class ForeignException : public RuntimeException {
public:
    explicit ForeignException(const std::exception& foreign);
    // An escaping object that is not even a std::exception.
    ForeignException();
};

// The readable name of a C++ type, e.g. "std::bad_alloc".
QString demangledTypeName(const std::type_info& type);

// The demangled call stack of the caller, innermost first, without the capturing frames.
QStringList captureStack(int framesToSkip = 0);
