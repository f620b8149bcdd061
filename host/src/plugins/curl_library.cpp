#include "plugins/curl_library.h"

#include <map>
#include <memory>
#include <mutex>

#include "util/shared_library.h"

namespace plugins {

namespace {

sv::Result<const Curl*> load(const std::string& soname) {
  auto library = sv::SharedLibrary::open(soname.c_str());
  if (!library) return sv::err(library.error());
  auto curl = std::make_unique<Curl>();
#define SV_CURL_BIND(name) \
  if (auto s = library->bind(curl->name, "curl_" #name); !s) return sv::err(s.error());
  SV_CURL_FUNCTIONS(SV_CURL_BIND)
#undef SV_CURL_BIND
  if (CURLcode code = curl->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return sv::err(soname + " could not be set up: " + curl->easy_strerror(code));
  return curl.release();  // like the library, kept for the process
}

}  // namespace

const sv::Result<const Curl*>& curl_library(const std::string& soname) {
  // One attempt per soname: the product only ever asks for kCurlLibrary, tests for others.
  static std::mutex mutex;
  static std::map<std::string, sv::Result<const Curl*>> loaded;
  std::lock_guard lock(mutex);
  auto it = loaded.find(soname);
  if (it == loaded.end()) it = loaded.emplace(soname, load(soname)).first;
  return it->second;
}

}  // namespace plugins
