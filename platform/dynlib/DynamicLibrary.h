// Shared libraries loaded while the program runs: vendor libraries that the
// service binds to by export name.
//
// Guarantees:
// - LoadLibrary loads exactly the file named: a relative name is made
//   absolute against the working folder first, so no name is ever looked up
//   in the loader's search path. Every symbol is bound at once
//   (RTLD_NOW) and none is made visible to other libraries (RTLD_LOCAL).
// - A failure to load or to free is a LibraryError carrying the loader's own
//   text (dlerror). The dynamic loader keeps no error number, so Code() is
//   errno as the loader left it, normally 0.
// - GetProcAddress gives nullptr for a name that the library does not
//   export; it never throws.
// Any thread may call these; the loader serialises them itself.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// A loaded library; 0 stands for none.
using TLibraryHandle = uintptr_t;

class LibraryError : public std::runtime_error {
 public:
  LibraryError(int ACode, const std::string& AMessage) : std::runtime_error(AMessage), FCode(ACode) {}
  int Code() const { return FCode; }

 private:
  int FCode;
};

TLibraryHandle LoadLibrary(const std::string& AFileName);
void* GetProcAddress(TLibraryHandle AHandle, const std::string& AName);
// Drops the load that LoadLibrary made; the library leaves the process when
// no other load holds it.
void FreeLibrary(TLibraryHandle AHandle);

}  // namespace platform
