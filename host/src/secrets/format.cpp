/*
 * Seals the secret map into an authenticated binary image, opens it again, and converts the map to
 * and from two JSON forms. Sealing and opening work on opaque text, so a caller serializes before
 * sealing and parses after opening. Both writers share the member and string helpers, and both
 * parsers run one SAX state machine that differs by a mode flag. Failures come back as values: a
 * message from sealing and parsing, a SealError beside the plaintext from opening.
 */
#include "secrets/format.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "secrets/gcm.h"

namespace secrets {
namespace {

// Takes the oldest entry of OpenSSL's per-thread error queue, then empties the queue so that a
// later failure does not report a stale cause.
std::string openssl_error() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// ---- JSON writing -------------------------------------------------------------------

void append_json_string(SecureString& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // Where char is signed, UTF-8 bytes of 0x80 and up are negative; without the cast they would
    // pass the control character test below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// The members in map order, "key" {colon} "value", joined by {separator}.
void append_members(SecureString& out, const SecretMap& map, std::string_view separator, std::string_view colon) {
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += separator;
    first = false;
    append_json_string(out, k);
    out += colon;
    append_json_string(out, v);
  }
}

// An estimate for reserve, not a limit. 32 covers the outer frame (14 bytes in the compact form)
// and 12 covers four quotes, colon and separator (10 bytes in the pretty form). Escapes are not
// counted, so text full of them can outgrow it.
size_t serialized_size(const SecretMap& map) {
  size_t n = 32;
  for (const auto& [k, v] : map) n += k.size() + v.size() + 12;
  return n;
}

// ---- JSON reading -------------------------------------------------------------------

// The lexer's string buffer is our secure string, so the text of every key and value it
// reads is wiped with it.
using SecureJson = nlohmann::basic_json<std::map, std::vector, SecureString>;

// Reads a secret map through the SAX interface, never building a DOM. In document mode the
// map is the `secrets` member of the top-level object; in plain mode it is the top level.
class MapReader {
 public:
  using number_integer_t = SecureJson::number_integer_t;
  using number_unsigned_t = SecureJson::number_unsigned_t;
  using number_float_t = SecureJson::number_float_t;
  using string_t = SecureJson::string_t;
  using binary_t = SecureJson::binary_t;

  explicit MapReader(bool document) : document_(document) {}

  // A null pointer stands for any value that is not a string: accepted among skipped members, an
  // error where a secret is expected.
  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(number_integer_t) { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) { return scalar(nullptr); }
  // A template: the binary readers that sax_parse also instantiates pass a std::string.
  template <class Text>
  bool number_float(number_float_t, const Text&) {
    return scalar(nullptr);
  }
  bool string(string_t& value) { return scalar(&value); }
  bool binary(binary_t&) { return scalar(nullptr); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    // Keys inside a skipped member are ignored, so a nested "secrets" there is not mistaken for
    // the top-level one.
    if (skip_ > 0) return true;
    if (where_ == Where::Map) {
      key_ = std::move(name);
      return true;
    }
    // The top-level object of a document.
    if (name.view() == "secrets") {
      // A second "secrets" member is refused, while a repeated key inside the map replaces the
      // earlier value.
      if (seen_secrets_) return fail("duplicate field `secrets`");
      seen_secrets_ = true;
      next_is_secrets_ = true;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    // Both texts quote the input; wipe them and report the offset only.
    std::string_view what = ex.what();
    // The view points into the exception's own text, so the search has to come before the wipe.
    bool trailing = what.find("; expected end of input") != std::string_view::npos;
    OPENSSL_cleanse(const_cast<char*>(last_token.data()), last_token.size());
    OPENSSL_cleanse(const_cast<char*>(what.data()), what.size());
    // The parser's position counts the bytes read, so position 5 becomes offset 4; 0 stays 0
    // instead of wrapping around.
    size_t offset = position > 0 ? position - 1 : 0;
    return fail((trailing ? "unexpected text after the JSON value at byte " : "syntax error at byte ") +
                std::to_string(offset));
  }

  SecretMap map;
  std::string error;

 private:
  enum class Where { Root, Top, Map, Done };

  // Keeps the first message, and returns false because that makes the SAX parser stop.
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  bool scalar(string_t* value) {
    if (skip_ > 0) return true;
    switch (where_) {
      case Where::Root:
        return fail(document_ ? "the document is not a JSON object" : "the file is not a JSON object");
      case Where::Top:
        if (next_is_secrets_) return fail("secrets is not an object");
        return true;  // another member: skipped
      case Where::Map:
        if (!value) return fail(document_ ? "a value in secrets is not a string" : "a value is not a string");
        map.insert_or_assign(std::move(key_), std::move(*value));
        // A standard map does not move from a key it already holds, so after a duplicate key_
        // would still carry the text.
        key_.wipe();
        return true;
      case Where::Done:
        break;
    }
    return fail("unexpected value");
  }

  bool open(bool object) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (where_) {
      case Where::Root:
        // An array at the root, like a nested container inside the map, goes through scalar() to
        // get the error fitting the current state.
        if (!object) return scalar(nullptr);
        where_ = document_ ? Where::Top : Where::Map;
        return true;
      case Where::Top:
        if (next_is_secrets_) {
          next_is_secrets_ = false;
          if (!object) return fail("secrets is not an object");
          where_ = Where::Map;
          return true;
        }
        // Counts the open containers of an unrelated member. For "x":[{}] it goes 1, 2, 1, 0, and
        // at 0 the top-level members are read again.
        skip_ = 1;
        return true;
      case Where::Map:
        return scalar(nullptr);
      case Where::Done:
        break;
    }
    return fail("unexpected value");
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    // In document mode the end of the map returns to the top level, where more members may follow;
    // any other end finishes the value.
    where_ = (where_ == Where::Map && document_) ? Where::Top : Where::Done;
    return true;
  }

  bool document_;
  Where where_ = Where::Root;
  int skip_ = 0;
  bool seen_secrets_ = false;
  bool next_is_secrets_ = false;
  SecureString key_;
};

// On failure the partly filled map is dropped with the reader, so callers get a complete map or an
// error.
sv::Result<SecretMap> read_map(std::string_view text, bool document) {
  MapReader reader(document);
  bool ok = SecureJson::sax_parse(text.begin(), text.end(), &reader, SecureJson::input_format_t::json,
                                  /*strict=*/true);
  if (!ok || !reader.error.empty()) {
    if (reader.error.empty()) reader.error = "syntax error";
    return sv::err(reader.error);
  }
  return std::move(reader.map);
}

}  // namespace

std::string SealError::text() const {
  switch (kind) {
    case Kind::NotSecretsFile:
      return "not an Sorvanta secrets file or truncated";
    case Kind::NewerVersion:
      return "format version " + std::to_string(version) + " is newer than this Sorvanta build supports";
    case Kind::AuthFailed:
      break;
  }
  return "authentication failed (wrong key or modified file)";
}

sv::Result<std::string> seal_secrets(const MasterKey& key, std::string_view plaintext) {
  uint8_t nonce[gcm::kIvSize];
  // GCM breaks down when a nonce repeats under one key, so without random bytes nothing is sealed.
  if (RAND_bytes(nonce, sizeof nonce) != 1)
    return sv::err("Could not get random bytes for encryption: " + openssl_error());
  // For 10 bytes of plaintext the image has 47: header at 0-8, nonce at 9-20, ciphertext at 21-30,
  // tag at 31-46.
  std::string image(plaintext.size() + kOverhead, '\0');
  auto* out = reinterpret_cast<uint8_t*>(image.data());
  std::memcpy(out, kMagic.data(), kMagic.size());
  // The header must be complete before the encrypt call, which authenticates it as additional
  // data.
  out[8] = kFormatVersion;
  std::memcpy(out + kHeaderSize, nonce, sizeof nonce);
  uint8_t* ciphertext = out + kHeaderSize + gcm::kIvSize;
  std::span<uint8_t, gcm::kTagSize> tag(ciphertext + plaintext.size(), gcm::kTagSize);
  if (!gcm::encrypt(key.bytes, std::span<const uint8_t, gcm::kIvSize>(nonce), {out, kHeaderSize},
                    {bytes_of(plaintext), plaintext.size()}, ciphertext, tag)) {
    // Whatever reached the buffer is not released as a file image.
    OPENSSL_cleanse(image.data(), image.size());
    return sv::err("Could not encrypt the secrets");
  }
  return image;
}

Opened open_sealed_secrets(const MasterKey& key, std::string_view image) {
  using Kind = SealError::Kind;
  // The length test comes first: it keeps the read of byte 8 in bounds and the subtraction of
  // kOverhead below from wrapping. An image of exactly kOverhead bytes passes and holds an empty
  // plaintext.
  if (image.size() < kOverhead || image.substr(0, kMagic.size()) != kMagic)
    return {SealError{Kind::NotSecretsFile}, {}};
  auto version = static_cast<uint8_t>(image[8]);
  // No build ever wrote version 0: such a byte is damage, not a file from a newer build.
  if (version == 0) return {SealError{Kind::NotSecretsFile}, {}};
  // Decided before any decryption, so a file with version byte 2 is reported as newer and not as a
  // wrong key.
  if (version != kFormatVersion) return {SealError{Kind::NewerVersion, version}, {}};
  const uint8_t* in = bytes_of(image);
  size_t n = image.size() - kOverhead;
  const uint8_t* ciphertext = in + kHeaderSize + gcm::kIvSize;
  Opened result;
  result.plaintext.resize(n);
  auto status = gcm::decrypt(key.bytes, std::span<const uint8_t, gcm::kIvSize>(in + kHeaderSize, gcm::kIvSize),
                             {in, kHeaderSize}, {ciphertext, n},
                             std::span<const uint8_t, gcm::kTagSize>(ciphertext + n, gcm::kTagSize),
                             reinterpret_cast<uint8_t*>(result.plaintext.data()));
  if (status != gcm::Open::Ok) {
    // The buffer was sized before the tag check, so it is wiped here to keep an error from
    // arriving with filler bytes as plaintext.
    result.plaintext.wipe();
    result.error = SealError{Kind::AuthFailed};
  }
  return result;
}

SecureString serialize_secrets_document(const SecretMap& map) {
  SecureString out;
  out.reserve(serialized_size(map));
  out += "{\"secrets\":{";
  append_members(out, map, ",", ":");
  out += "}}";
  return out;
}

SecureString serialize_plain_secrets(const SecretMap& map) {
  // Without this case the frame below would put a blank indented line between the braces.
  if (map.empty()) return SecureString("{}");
  SecureString out;
  out.reserve(serialized_size(map));
  out += "{\n  ";
  append_members(out, map, ",\n  ", ": ");
  out += "\n}";
  return out;
}

sv::Result<SecretMap> parse_secrets_document(std::string_view text) { return read_map(text, true); }

sv::Result<SecretMap> parse_plain_secrets(std::string_view text) { return read_map(text, false); }

}  // namespace secrets
