/*
 * Serves the embedded front-end files from one compressed blob. resolve maps a request path to an
 * Entry through find, and decompress expands that Entry into a string of its own. The tables
 * derived from assets::generated are built on first use and not changed afterwards, so the
 * pointers handed out stay valid.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>

extern "C" const char sv_assets_blob[];
namespace assets::generated {
struct Raw {
  const char* path;
  size_t offset;
  size_t length;
  size_t size;
};
extern const Raw kFiles[];
extern const size_t kFileCount;
extern const char* const kScriptHashes[];
}  // namespace assets::generated

namespace assets {

std::string_view mime_for(std::string_view path) {
  auto dot = path.rfind('.');
  // The match is case-sensitive and uses the text after the last dot: "/a.PNG" and a name without
  // a dot both end up as application/octet-stream.
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"html", "text/html"},        {"js", "text/javascript"},     {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},  {"wasm", "application/wasm"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},     {"ico", "image/vnd.microsoft.icon"}, {"gif", "image/gif"},
      {"webp", "image/webp"},       {"woff", "font/woff"},         {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},           {"txt", "text/plain"},
      {"map", "application/json"},  {"xml", "application/xml"},
  };
  for (const auto& [e, m] : table)
    if (e == ext) return m;
  return "application/octet-stream";
}

const std::vector<const Entry*>& all() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> out;
    for (size_t i = 0; i < generated::kFileCount; ++i) {
      const auto& f = generated::kFiles[i];
      // The views point into the blob and the generated table; nothing is copied.
      out.push_back(Entry{f.path, std::string_view(sv_assets_blob + f.offset, f.length), f.size, mime_for(f.path)});
    }
    return out;
  }();
  // Built after entries is complete, because growing that vector would move the elements and leave
  // these pointers dangling.
  static const std::vector<const Entry*> pointers = [] {
    std::vector<const Entry*> out;
    for (const auto& e : entries) out.push_back(&e);
    return out;
  }();
  return pointers;
}

const Entry* find(std::string_view path) {
  const auto& list = all();  // sorted by path at build time
  // The binary search relies on kFiles being in bytewise path order; an unsorted table would make
  // existing files unfindable.
  auto it = std::lower_bound(list.begin(), list.end(), path,
                             [](const Entry* e, std::string_view p) { return e->path < p; });
  if (it != list.end() && (*it)->path == path) return *it;
  return nullptr;
}

const Entry* resolve(std::string_view request) {
  auto cut = request.find_first_of("?#");
  std::string path(request.substr(0, cut));
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path = "/" + path;
  // For "/docs?x=1" the keys tried are "/docs", "/docs.html", "/docs/index.html" and last
  // "/index.html". The result is null only when the root page itself is absent.
  if (auto* e = find(path)) return e;
  if (auto* e = find(path + ".html")) return e;
  std::string dir = path.back() == '/' ? path + "index.html" : path + "/index.html";
  if (auto* e = find(dir)) return e;
  return find("/index.html");
}

sv::Result<std::string> decompress(const Entry& entry) {
  std::string out(entry.size, '\0');
  size_t size = entry.size;
  auto rc = BrotliDecoderDecompress(entry.compressed.size(), reinterpret_cast<const uint8_t*>(entry.compressed.data()),
                                    &size, reinterpret_cast<uint8_t*>(out.data()));
  // size goes in as the buffer's capacity and comes back as the bytes written. A stream shorter
  // than recorded still decodes successfully, so the size is compared as well.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size)
    return sv::err("could not decompress " + std::string(entry.path));
  return out;
}

const std::vector<std::string>& script_hashes() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    // This table ends with a null pointer, unlike kFiles, which has a count.
    for (size_t i = 0; generated::kScriptHashes[i]; ++i) out.push_back(generated::kScriptHashes[i]);
    return out;
  }();
  return list;
}

}  // namespace assets
