// The exception base of the system. Every failure carries a message and
// reports the class name that the log line "Exception Class: %s - %s (%s)"
// shows: our classes by the names the log readers know (Exception,
// EConvertError, ...), any other by its C++ class name. Thread-safe: the
// objects are immutable.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace qtk {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& AMessage) : std::runtime_error(AMessage) {}
  std::string Message() const { return what(); }
  // The class name for log lines. A class without a name of its own reports
  // its C++ class name, without namespaces.
  virtual std::string ClassName() const;
};

// Declares an exception class that reports its own name.
#define QTK_DECLARE_EXCEPTION(Name, Base)                          \
  class Name : public Base {                                       \
   public:                                                         \
    using Base::Base;                                              \
    std::string ClassName() const override { return #Name; }       \
  }

QTK_DECLARE_EXCEPTION(EConvertError, Exception);
QTK_DECLARE_EXCEPTION(EArgumentException, Exception);
QTK_DECLARE_EXCEPTION(EInOutError, Exception);
QTK_DECLARE_EXCEPTION(EFileNotFoundException, Exception);
QTK_DECLARE_EXCEPTION(EDirectoryNotFoundException, Exception);
QTK_DECLARE_EXCEPTION(EListError, Exception);
QTK_DECLARE_EXCEPTION(EOSError, Exception);
QTK_DECLARE_EXCEPTION(EStreamError, Exception);
QTK_DECLARE_EXCEPTION(EFOpenError, EStreamError);
QTK_DECLARE_EXCEPTION(EFCreateError, EStreamError);
QTK_DECLARE_EXCEPTION(EReadError, EStreamError);
QTK_DECLARE_EXCEPTION(EWriteError, EStreamError);
// A failed check of the program's own assumptions (an assertion).
QTK_DECLARE_EXCEPTION(EAssertionFailed, Exception);

// The error of a failed system call as "System Error.  Code: %d.\n%s",
// with the system's own text for AErrorCode (an errno value).
EOSError OSError(int AErrorCode);

// The class name of any exception: ClassName() for ours, the unqualified
// C++ class name for others.
std::string ExceptionClassName(const std::exception& AException);

// The unqualified, demangled C++ name of a type_info.
std::string UnqualifiedTypeName(const std::type_info& AType);

}  // namespace qtk
