/*
 * Opens shared libraries with dlopen and looks up their functions, turning each failure into a
 * text that names the library.
 */
#include "util/shared_library.h"

#include <dlfcn.h>

namespace sv {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror() can answer null, which must not be appended to a string.
    const char* why = dlerror();
    return err(std::string(soname) + " could not be loaded (" + (why ? why : "no reason given") + ")");
  }
  return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) return err(soname_ + " could not be loaded: it has no function " + name);
  return address;
}

}  // namespace sv
