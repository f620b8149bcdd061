#include "util/json.h"

#include <clocale>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "util/utf8.h"

namespace sv {

namespace {

// The deepest nesting of arrays and objects in a JSON text, counted outside strings, up to
// one level past `limit`. Values nested deeper are refused before parsing: copying or
// comparing them recurses once per level and would overflow the stack.
size_t nesting_depth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Whether a text may nest deeper than kMaxJsonDepth: it takes more brackets than that, so a
// shorter text never does and is not walked for it.
bool too_deep_text(std::string_view text) {
  return text.size() > kMaxJsonDepth && nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth;
}

Error too_deep() {
  return err("the value is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  // The parser would take a NUL for the end of the text; JSON has none outside escapes.
  if (text.find('\0') != std::string_view::npos) return err("invalid JSON");
  if (too_deep_text(text)) return too_deep();
  // One set of seen keys per open object, tracked by the parser callback.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!seen.empty() && !seen.back().insert(key).second && duplicate.empty())
          duplicate = key;
        break;
      }
      default:
        break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (!duplicate.empty()) return err("duplicate field `" + duplicate + "`");
  if (value.is_discarded()) return err("invalid JSON");
  return value;
}

namespace {

// Pages may send lone UTF-16 surrogates (JSON.stringify writes them as "\\udXXX"), which
// the parser refuses. Such an escape stands for no character: it becomes U+FFFD.
std::string replace_lone_surrogates(std::string_view text) {
  auto hex_at = [&](size_t i, unsigned& out) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    out = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
      char c = text[k];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') out |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= unsigned(c - 'A' + 10);
      else return false;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    unsigned unit = 0, next = 0;
    if (hex_at(i, unit) && unit >= 0xD800 && unit <= 0xDFFF) {
      bool paired = unit <= 0xDBFF && hex_at(i + 6, next) && next >= 0xDC00 && next <= 0xDFFF;
      if (paired) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
      continue;
    }
    out.append(text.substr(i, std::min<size_t>(2, text.size() - i)));
    i += 2;
  }
  return out;
}

Result<ParsedArgs> parse_args_once(std::string_view text, std::string_view unbuilt);

}  // namespace

Result<ParsedArgs> parse_args(std::string_view text, std::string_view unbuilt) {
  if (text.find('\0') != std::string_view::npos) return err("invalid JSON");
  if (too_deep_text(text)) return too_deep();
  auto first = parse_args_once(text, unbuilt);
  if (first.ok() || text.find("\\u") == std::string_view::npos) return first;
  std::string repaired = replace_lone_surrogates(text);
  return parse_args_once(repaired, unbuilt);
}

namespace {

// Builds the value from the reader's events as the JSON library's DOM parser does (a repeated
// key keeps its first place and its last value), and notes the first key repeated inside the
// value of each top-level argument. The keys of an object are compared one by one, as the
// object itself looks them up.
class ArgsBuilder {
 public:
  ArgsBuilder(ParsedArgs& out, std::string_view unbuilt) : out_(out), unbuilt_(unbuilt) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(int64_t v) { return put(v); }
  bool number_unsigned(uint64_t v) { return put(v); }
  bool number_float(double v) { return put(v); }
  // A skipped value builds nothing: its strings are left to the reader, its containers not made.
  bool string(std::string& v) {
    if (!skipping_) return put(std::move(v));
    skipping_ = skipped_open_ > 0;
    return true;
  }
  bool start_object() { return skipping_ ? skip_open() : open(Json::object()); }
  bool start_array() { return skipping_ ? skip_open() : open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (skipping_) return true;
    auto& members = open_.back()->get_ref<Json::object_t&>();
    const bool top = open_.size() == 1;
    if (top && !unbuilt_.empty() && k == unbuilt_) {
      out_.unbuilt_seen = true;
      skipping_ = true;
      return true;
    }
    if (top) top_key_ = k;
    for (auto& member : members) {
      if (member.first != k) continue;
      // A repeated argument keeps its last value.
      if (!top && !out_.duplicate_fields.count(top_key_)) out_.duplicate_fields[top_key_] = k;
      slot_ = &member.second;
      return true;
    }
    members.emplace_back(std::move(k), nullptr);
    slot_ = &members.back().second;
    return true;
  }

 private:
  // Places a value where the text has it: the whole, the next item of the open array, or the
  // value of the key just read. The containers still open stay where they are meanwhile.
  Json* place(Json&& v) {
    if (open_.empty()) {
      out_.value = std::move(v);
      return &out_.value;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(v));
      return &container.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  // The events of a value left unbuilt only end it: a scalar at once, a container with its close.
  bool put(Json&& v) {
    if (skipping_) skipping_ = skipped_open_ > 0;
    else place(std::move(v));
    return true;
  }
  bool open(Json&& v) {
    open_.push_back(place(std::move(v)));
    return true;
  }
  bool skip_open() {
    ++skipped_open_;
    return true;
  }
  bool close() {
    if (skipping_) skipping_ = --skipped_open_ > 0;
    else open_.pop_back();
    return true;
  }

  ParsedArgs& out_;
  std::string_view unbuilt_;
  std::vector<Json*> open_;
  Json* slot_ = nullptr;
  std::string top_key_;
  bool skipping_ = false;
  size_t skipped_open_ = 0;
};

// Reads JSON text and hands its events to a builder, as the library's own parser does and with
// the same verdict on every text: a UTF-8 byte order mark may lead, strings must be well-formed
// UTF-8 without control characters or lone surrogates, numbers keep their form (an integer
// that fits is one, signed when negative; a float beyond double's range is refused). It reads
// each byte once, where the library's reader keeps a copy of every token for its messages,
// which the caller never shows.
template <class Sax>
class Reader {
 public:
  Reader(std::string_view text, Sax& sax) : t_(text), sax_(sax) {}

  bool run() {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    blanks();
    if (!value()) return false;
    blanks();
    return i_ == t_.size();
  }

 private:
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
  void blanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }

  bool value() {
    if (i_ >= t_.size()) return false;
    switch (t_[i_]) {
      case '{':
        return object();
      case '[':
        return array();
      case '"': {
        // One buffer for the strings read: a builder that keeps a string takes it, one that
        // skips a value leaves it for the next.
        text_.clear();
        return string(text_) && sax_.string(text_);
      }
      case 't':
        return literal("true") && sax_.boolean(true);
      case 'f':
        return literal("false") && sax_.boolean(false);
      case 'n':
        return literal("null") && sax_.null();
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // The items of an object or an array up to `close`, each read by `item`.
  template <class Item>
  bool items(char close, Item&& item) {
    blanks();
    for (bool first = true;; first = false) {
      if (at(close)) {
        ++i_;
        return true;
      }
      if (!first) {
        if (!at(',')) return false;
        ++i_;
        blanks();
      }
      if (!item()) return false;
      blanks();
    }
  }

  bool object() {
    ++i_;
    sax_.start_object();
    return items('}', [&] {
             key_.clear();
             if (!at('"') || !string(key_)) return false;
             sax_.key(key_);
             blanks();
             if (!at(':')) return false;
             ++i_;
             blanks();
             return value();
           }) &&
           sax_.end_object();
  }

  bool array() {
    ++i_;
    sax_.start_array();
    return items(']', [&] { return value(); }) && sax_.end_array();
  }

  int hex4() {
    if (i_ + 4 > t_.size()) return -1;
    int v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = t_[i_ + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return -1;
    }
    i_ += 4;
    return v;
  }

  // One UTF-8 character of two to four bytes, as RFC 3629 has them (no overlong forms, no
  // surrogates, nothing beyond U+10FFFF).
  bool utf8(std::string& out) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(t_[i_ + k]); };
    const unsigned char c = byte(0);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c == 0xE0) n = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) n = 2;
    else if (c == 0xED) n = 2, hi = 0x9F;
    else if (c == 0xF0) n = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) n = 3;
    else if (c == 0xF4) n = 3, hi = 0x8F;
    else return false;
    if (i_ + n >= t_.size()) return false;
    if (byte(1) < lo || byte(1) > hi) return false;
    for (size_t k = 2; k <= n; ++k)
      if (byte(k) < 0x80 || byte(k) > 0xBF) return false;
    out.append(t_.data() + i_, n + 1);
    i_ += n + 1;
    return true;
  }

  bool string(std::string& out) {
    ++i_;
    for (;;) {
      const size_t start = i_;
      while (i_ < t_.size()) {
        const unsigned char c = static_cast<unsigned char>(t_[i_]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++i_;
      }
      out.append(t_.data() + start, i_ - start);
      if (i_ >= t_.size()) return false;
      const unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8(out)) return false;
        continue;
      }
      if (++i_ >= t_.size()) return false;  // after the backslash
      switch (t_[i_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          int unit = hex4();
          if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
          uint32_t cp = static_cast<uint32_t>(unit);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (!at('\\') || i_ + 1 >= t_.size() || t_[i_ + 1] != 'u') return false;
            i_ += 2;
            const int low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return false;
      }
    }
  }

  bool digits() {
    const size_t start = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool number() {
    const size_t start = i_;
    if (at('-')) ++i_;
    if (at('0')) ++i_;
    else if (i_ < t_.size() && t_[i_] >= '1' && t_[i_] <= '9') digits();
    else return false;
    bool integer = true;
    if (at('.')) {
      ++i_;
      integer = false;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++i_;
      integer = false;
      if (at('+') || at('-')) ++i_;
      if (!digits()) return false;
    }
    const char* first = t_.data() + start;
    const char* last = t_.data() + i_;
    if (integer) {
      if (*first == '-') {
        int64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return sax_.number_integer(v);
      } else {
        uint64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return sax_.number_unsigned(v);
      }
    }
    // As the library reads floats (and integers beyond 64 bits): strtod, with the C locale's
    // decimal point whatever the program's locale is.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string token(first, last);
    const double v = strtod_l(token.c_str(), nullptr, c_locale);
    if (!std::isfinite(v)) return false;
    return sax_.number_float(v);
  }

  std::string_view t_;
  Sax& sax_;
  size_t i_ = 0;
  std::string text_, key_;
};

Result<ParsedArgs> parse_args_once(std::string_view text, std::string_view unbuilt) {
  ParsedArgs out;
  ArgsBuilder builder(out, unbuilt);
  if (!Reader<ArgsBuilder>(text, builder).run()) return err("invalid JSON");
  return out;
}

}  // namespace

namespace {

bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// From an opening quote to just past the closing one; whether an escape was on the way.
size_t skip_string(std::string_view t, size_t i, bool& escaped) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      escaped = true;
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// From the first character of a value to just past it.
size_t skip_value(std::string_view t, size_t i) {
  bool escaped = false;
  if (i >= t.size()) return i;
  if (t[i] == '"') return skip_string(t, i, escaped);
  if (t[i] == '{' || t[i] == '[') {
    size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skip_string(t, i, escaped);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !json_blank(t[i])) ++i;
  return i;
}

}  // namespace

std::optional<std::string_view> verbatim_member(std::string_view t, std::string_view key) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < t.size() && json_blank(t[i])) ++i;
  };
  blanks();
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  ++i;
  std::optional<std::string_view> found;
  for (;;) {
    blanks();
    if (i >= t.size() || t[i] != '"') break;  // the end of the object
    bool escaped = false;
    const size_t key_end = skip_string(t, i, escaped);
    if (escaped) return std::nullopt;
    const std::string_view name = t.substr(i + 1, key_end - i - 2);
    i = key_end;
    blanks();
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    ++i;
    blanks();
    const size_t start = i;
    i = skip_value(t, i);
    if (name == key) found = t.substr(start, i - start);
    blanks();
    if (i >= t.size() || t[i] != ',') break;
    ++i;
  }
  if (!found) return std::nullopt;
  // (An escaped backslash before "ud" is taken for such an escape too: the caller then writes
  // the value anew, which is only slower.)
  if (found->find("\\ud") != std::string_view::npos || found->find("\\uD") != std::string_view::npos)
    return std::nullopt;
  return found;
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json_type(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_unsigned()) return "integer `" + v.dump() + "`";
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return "value";
}

}  // namespace sv
