#pragma once
// libcurl, opened by the http plugin's transfer thread when the first request starts rather
// than at process start (see util/shared_library.h).
#include <curl/curl.h>

#include "util/result.h"

// The functions the plugin calls, without their "curl_" prefix.
#define SV_CURL_FUNCTIONS(X)                                                                              \
  X(global_init) X(easy_init) X(easy_setopt) X(easy_getinfo) X(easy_pause) X(easy_cleanup) X(easy_strerror) \
  X(slist_append) X(slist_free_all) X(multi_init) X(multi_add_handle) X(multi_remove_handle)                \
  X(multi_perform) X(multi_info_read) X(multi_poll) X(multi_wakeup) X(multi_cleanup)

namespace plugins {

inline constexpr const char* kCurlLibrary = "libcurl.so.4";

struct Curl {
#define SV_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
  SV_CURL_FUNCTIONS(SV_CURL_POINTER)
#undef SV_CURL_POINTER
};

// libcurl's functions from `soname`, loaded on the first call from any thread and kept for
// the process, with curl_global_init run once before anything uses them. The error names the
// library ("libcurl.so.4 could not be loaded (...)").
const sv::Result<const Curl*>& curl_library(const std::string& soname = kCurlLibrary);

}  // namespace plugins
