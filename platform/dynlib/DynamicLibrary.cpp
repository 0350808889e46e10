// Linux side of run-time libraries, over dlopen(3). The one decision taken
// here is the name: it always becomes a path with a "/", so that the loader
// opens exactly that file and never searches LD_LIBRARY_PATH or the system
// folders for some other library of the same name. A failure reports the
// loader's own text.
#include "dynlib/DynamicLibrary.h"

#include <dlfcn.h>

#include <cerrno>

#include "files/Files.h"

namespace platform {
namespace {

std::string LoaderError() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

TLibraryHandle LoadLibrary(const std::string& AFileName) {
  // A name without "/" would be searched for along LD_LIBRARY_PATH and the
  // system folders, and could load some other library of that name.
  std::string path = AbsolutePath(AFileName);
  if (path.find('/') == std::string::npos) path = "./" + path;
  errno = 0;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const int code = errno;
    throw LibraryError(code, LoaderError());
  }
  return reinterpret_cast<TLibraryHandle>(handle);
}

void* GetProcAddress(TLibraryHandle AHandle, const std::string& AName) {
  if (AHandle == 0) return nullptr;
  return ::dlsym(reinterpret_cast<void*>(AHandle), AName.c_str());
}

void FreeLibrary(TLibraryHandle AHandle) {
  if (AHandle == 0) return;
  errno = 0;
  if (::dlclose(reinterpret_cast<void*>(AHandle)) != 0) {
    const int code = errno;
    throw LibraryError(code, LoaderError());
  }
}

}  // namespace platform
