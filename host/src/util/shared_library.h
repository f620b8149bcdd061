#pragma once
// Libraries that one feature needs and start-up does not (libcurl for the http plugin,
// libpulse for audio) are opened when that feature is first used instead of at process start.
// Each has a table of function pointers, typed from the library's own header (decltype of its
// declarations), that its loader fills once from the versioned soname. A library is opened
// with RTLD_NOW | RTLD_LOCAL and never closed.
#include <string>

#include "util/result.h"

namespace sv {

class SharedLibrary {
 public:
  // Opens `soname`; the error names it: "libcurl.so.4 could not be loaded (<dlerror>)".
  static Result<SharedLibrary> open(const char* soname);

  // Points `slot` at the library's function `name`; the error names the library and the function.
  template <class F>
  Status bind(F*& slot, const char* name) const {
    auto address = symbol(name);
    if (!address) return err(address.error());
    slot = reinterpret_cast<F*>(*address);
    return {};
  }

  const std::string& soname() const { return soname_; }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  Result<void*> symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

}  // namespace sv
