// The class names that the log line "Exception Class: %s - %s (%s)" shows.
// Every name is the demangled C++ class name without namespaces or template
// arguments, which for our own exceptions is the name the log readers know
// (Exception, EConvertError, ...), so that the line reads the same whatever
// library raised the exception.
#include "QTK.Exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace qtk {

std::string UnqualifiedTypeName(const std::type_info& AType) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = (status == 0 && demangled) ? std::string(demangled.get()) : std::string(AType.name());
  // Cut template arguments, then namespaces.
  if (const auto lt = name.find('<'); lt != std::string::npos) name.erase(lt);
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

std::string Exception::ClassName() const {
  const std::string name = UnqualifiedTypeName(typeid(*this));
  return name;
}

EOSError OSError(int AErrorCode) {
  return EOSError("System Error.  Code: " + std::to_string(AErrorCode) + ".\n" +
                  std::generic_category().message(AErrorCode));
}

std::string ExceptionClassName(const std::exception& AException) {
  if (const auto* e = dynamic_cast<const Exception*>(&AException)) return e->ClassName();
  return UnqualifiedTypeName(typeid(AException));
}

}  // namespace qtk
