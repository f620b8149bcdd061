#pragma once
// The embedded web asset set: Brotli-compressed files of the built front end, looked up by
// path, plus the SHA-256 hashes of its script files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace assets {

struct Entry {
  std::string_view path;        // "/index.html", "/assets/index-abc.js"
  std::string_view compressed;  // Brotli stream
  size_t size;                  // uncompressed size
  std::string_view mime;
};

// Exact lookup of one key.
const Entry* find(std::string_view path);
// The served entry for a request path: the query is stripped, "/" is "/index.html", and
// unknown paths fall back through ".html", "/index.html" and the root page.
const Entry* resolve(std::string_view request_path);
sv::Result<std::string> decompress(const Entry& entry);
// "'sha256-…'" for every distinct script content.
const std::vector<std::string>& script_hashes();
const std::vector<const Entry*>& all();
// The content type of a file name by its extension.
std::string_view mime_for(std::string_view path);

}  // namespace assets
