#pragma once
// A shared library the program is not linked against, opened the first time one of its
// functions is wanted. The libraries that only some runs need (archives, digests and
// signatures, HTTP) are opened this way so that the program starts without loading them
// and their own dependencies.
#include <dlfcn.h>

namespace App {

class LibraryOnDemand {
 public:
  explicit LibraryOnDemand(const char* soname) : m_handle(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
  LibraryOnDemand(const LibraryOnDemand&) = delete;
  LibraryOnDemand& operator=(const LibraryOnDemand&) = delete;

  // The library's own definition of the function (never a definition of the same name
  // elsewhere in the process), or null when the library or the function is missing.
  template <typename Function>
  Function* Find(const char* name) const {
    return m_handle ? reinterpret_cast<Function*>(dlsym(m_handle, name)) : nullptr;
  }

 private:
  void* m_handle;
};

}  // namespace App
