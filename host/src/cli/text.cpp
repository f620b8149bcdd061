/*
 * Turns raw tool output into clean text, piece by piece, whatever the block borders.
 * Utf8StreamDecoder holds back a character that a block cuts in two; split_output_lines then
 * either strips terminal escapes and passes plain text on, or gathers whole lines for a parser.
 * What must survive between calls lives in state the caller keeps, one set per stream, and the
 * stream has to be closed with finish and a final call so that held-back text comes out. Helpers
 * for white space, block separators, JSON paths and version numbers build on the same string
 * views.
 */
#include "cli/text.h"

#include <cstring>

namespace cli {

namespace {

// U+FFFD in UTF-8, written once for each invalid or cut-off sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One step of UTF-8 validation at `pos`.
struct Utf8Step {
  enum Kind { Valid, Invalid, Incomplete } kind;
  size_t len;  // bytes of the character, of the maximal invalid subpart, or left at the end
};

inline bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Needs pos < s.size(). The length returned is at least 1, so callers that advance by it make
// progress. E2 82 at the end of the text gives Incomplete with 2; E2 28 gives Invalid with 1, so
// that 28 is looked at again as a character of its own.
Utf8Step utf8_step(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t left = s.size() - pos;
  unsigned char c = p[0];
  if (c < 0x80) return {Utf8Step::Valid, 1};
  size_t need;
  // The narrowed ranges below shut out overlong forms (after E0 and F0), surrogates (after ED) and
  // values above U+10FFFF (after F4). Lead bytes C0 and C1 could only start overlong forms and
  // fall through to Invalid.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {Utf8Step::Invalid, 1};
  }
  for (size_t i = 1; i < need; ++i) {
    // Reached only if the bytes so far fit, so Incomplete means that more input could still
    // complete the character.
    if (i >= left) return {Utf8Step::Incomplete, left};
    unsigned char b = p[i];
    bool ok = (i == 1) ? (b >= lo && b <= hi) : cont(b);
    if (!ok) return {Utf8Step::Invalid, i};
  }
  return {Utf8Step::Valid, need};
}

// Length of the leading ASCII run (8 bytes at a time).
size_t ascii_run(std::string_view s, size_t pos) {
  const char* d = s.data();
  size_t n = s.size();
  size_t i = pos;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, d + i, 8);
    // The mask tests the top bit of eight bytes together. On a hit the byte loop below finds the
    // exact place. memcpy keeps the load valid at any alignment.
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(d[i]) < 0x80) ++i;
  return i - pos;
}

// Position of the first error and its step, or npos when the text is valid.
size_t first_utf8_error(std::string_view s, Utf8Step& step) {
  // The step is written only when an error is found; with npos it keeps the caller's value.
  size_t i = 0;
  while (i < s.size()) {
    i += ascii_run(s, i);
    if (i >= s.size()) break;
    Utf8Step st = utf8_step(s, i);
    if (st.kind != Utf8Step::Valid) {
      step = st;
      return i;
    }
    i += st.len;
  }
  return std::string_view::npos;
}

// An incomplete end is replaced like an invalid part, so this suits text with nothing more to
// come: "a" followed by E2 82 becomes "a" and one replacement character.
void append_lossy(std::string_view bytes, std::string& out) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t run = ascii_run(bytes, i);
    out.append(bytes.data() + i, run);
    i += run;
    if (i >= bytes.size()) break;
    Utf8Step st = utf8_step(bytes, i);
    if (st.kind == Utf8Step::Valid) out.append(bytes.data() + i, st.len);
    else out.append(kReplacement);
    i += st.len;
  }
}

// White space of three bytes, by their trailing pair after the lead byte.
bool space3(unsigned char a, unsigned char b, unsigned char c) {
  if (a == 0xE1) return b == 0x9A && c == 0x80;                   // U+1680
  // U+2000 to U+200A, U+2028, U+2029 and U+202F; the first test has no lower bound because a
  // continuation byte is at least 0x80.
  if (a == 0xE2 && b == 0x80) return c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF;
  if (a == 0xE2 && b == 0x81) return c == 0x9F;                   // U+205F
  if (a == 0xE3) return b == 0x80 && c == 0x80;                   // U+3000
  return false;
}

inline bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Length of the white-space character that ends at `end`, or 0.
size_t unicode_space_before(std::string_view s, size_t end) {
  // Matching backwards cannot hit the middle of a character in valid UTF-8, since C2, E1, E2 and
  // E3 occur only as lead bytes.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (end >= 1 && ascii_space(p[end - 1])) return 1;
  if (end >= 2 && p[end - 2] == 0xC2 && (p[end - 1] == 0x85 || p[end - 1] == 0xA0)) return 2;
  if (end >= 3 && space3(p[end - 3], p[end - 2], p[end - 1])) return 3;
  return 0;
}

}  // namespace

// Gives 0 at the end of the text as well, which is what stops the first loop of trim_unicode. pos
// must not exceed the size.
size_t unicode_space_at(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t left = s.size() - pos;
  if (left == 0) return 0;
  if (ascii_space(p[pos])) return 1;
  if (left >= 2 && p[pos] == 0xC2 && (p[pos + 1] == 0x85 || p[pos + 1] == 0xA0)) return 2;
  if (left >= 3 && space3(p[pos], p[pos + 1], p[pos + 2])) return 3;
  return 0;
}

// The result is a view into the argument, so the text behind it must outlive it. For text that is
// all white space the first loop reaches the end and the view is empty.
std::string_view trim_unicode(std::string_view s) {
  size_t b = 0;
  while (size_t n = unicode_space_at(s, b)) b += n;
  size_t e = s.size();
  while (e > b) {
    size_t n = unicode_space_before(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy(bytes, out);
  return out;
}

// ---- Utf8StreamDecoder -------------------------------------------------------------------

std::string Utf8StreamDecoder::decode(std::string_view bytes) {
  // pending_ holds just the start of a character cut off by the previous block. If E2 82 arrives
  // first, the result is empty and both bytes wait; when AC follows, the joined three bytes come
  // out as one euro sign.
  std::string text;
  if (pending_.empty()) {
    Utf8Step step{};
    size_t err = first_utf8_error(bytes, step);
    if (err == std::string_view::npos) return std::string(bytes);
    if (step.kind == Utf8Step::Incomplete) {
      pending_.assign(bytes.substr(err));
      return std::string(bytes.substr(0, err));
    }
    append_lossy(bytes, text);
    return text;
  }
  pending_.append(bytes);
  Utf8Step step{};
  size_t err = first_utf8_error(pending_, step);
  if (err == std::string_view::npos) {
    // text is still empty here, so the swap hands over the joined bytes and clears pending_ in one
    // go.
    text.swap(pending_);
  } else if (step.kind == Utf8Step::Incomplete) {
    text.assign(pending_, 0, err);
    pending_.erase(0, err);
  } else {
    append_lossy(pending_, text);
    pending_.clear();
  }
  return text;
}

// At most three bytes can be waiting, the start of a single character, and they become one
// replacement character. A second call gives an empty text.
std::string Utf8StreamDecoder::finish() {
  std::string text;
  append_lossy(pending_, text);
  pending_.clear();
  return text;
}

// ---- strip_terminal_escapes --------------------------------------------------------------

void strip_terminal_escapes_into(FilterState& state, std::string_view s, std::string& out) {
  // The states are 0 for ordinary text, 1 after ESC, 2 inside a control sequence, 3 inside a
  // string such as a window title, and 4 after an ESC within that string. For ESC [ 3 1 m the
  // state goes 1, 2, stays 2 for both digits and returns to 0 at m. Because the state is the
  // caller's, a sequence split over two calls is still removed whole.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (state == 0) {
      // Copy a run of ordinary characters at once.
      size_t start = i;
      while (i < n) {
        unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F) { ++i; continue; }
        if (c == '\t' || c == '\n') { ++i; continue; }
        if (c >= 0x80) {
          if (c == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) break;  // C1
          Utf8Step st = utf8_step(s, i);
          i += st.len;
          continue;
        }
        break;
      }
      // The run is copied as it stands, including bytes that are not valid UTF-8; replacing those
      // is left to the decoder.
      out.append(s.data() + start, i - start);
      if (i >= n) break;
      unsigned char c = p[i];
      if (c == 0x1B) {
        state = 1;
        ++i;
      } else if (c == 0xC2) {  // U+0080..U+009F
        // Reading p[i + 1] is within bounds: the scan above stops at C2 only after checking that a
        // second byte follows. U+009B opens a control sequence by itself, without ESC and bracket.
        state = p[i + 1] == 0x9B ? 2 : 0;
        i += 2;
      } else {  // other C0 controls, carriage return and DEL are dropped
        ++i;
      }
      continue;
    }
    // Inside an escape: every character is dropped; only the state changes.
    unsigned char c = p[i];
    // Steps over a multi-byte character whole, so none of its later bytes is taken for ordinary
    // text once the state returns to 0.
    size_t len = c < 0x80 ? 1 : utf8_step(s, i).len;
    bool ascii = c < 0x80;
    switch (state) {
      case 1:
        if (c == '[') state = 2;
        else if (c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_') state = 3;
        else state = 0;
        break;
      case 2:
        // Parameters such as digits and semicolons lie below 0x40 and keep the sequence open.
        if (ascii && c >= 0x40 && c <= 0x7E) state = 0;
        break;
      case 3:
        // A string ends with BEL or with ESC and a backslash; ESC followed by another character
        // leads back into the string.
        if (c == 0x07) state = 0;
        else if (c == 0x1B) state = 4;
        break;
      case 4:
        state = (c == '\\') ? 0 : 3;
        break;
      default:
        state = 0;
        break;
    }
    i += len;
  }
}

std::string strip_terminal_escapes(FilterState& state, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  strip_terminal_escapes_into(state, text, out);
  return out;
}

// ---- blocks and JSON paths ---------------------------------------------------------------

std::optional<std::string> append_block_text(BlockState& state, std::string_view key,
                                             std::string_view text) {
  // Empty text leaves the state alone, so a block without text causes no separator. "a" and "b"
  // under one key, then "c" under another, give "a", "b" and "\n\nc".
  if (text.empty()) return std::nullopt;
  std::string chunk;
  if (state.emitted && (!state.last_key || *state.last_key != key)) {
    chunk.reserve(text.size() + 2);
    chunk = "\n\n";
  }
  chunk.append(text);
  state.last_key.emplace(key);
  state.emitted = true;
  return chunk;
}

// The pointer refers into value and lasts only as long as that value is left unchanged. A missing
// key, a step through something other than an object and a final value that is not a string all
// give null.
const std::string* json_str_at(const nlohmann::json& value,
                               std::initializer_list<const char*> keys) {
  const nlohmann::json* cur = &value;
  for (const char* key : keys) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur->is_string() ? cur->get_ptr<const std::string*>() : nullptr;
}

// ---- split_output_lines ------------------------------------------------------------------

void split_output_lines(const ChunkSink& sink, FilterState& filter, std::string_view text,
                        CliOutputParser* parser, LineBuffer& buffer, bool& plain_emitted,
                        bool final) {
  if (!parser) {
    std::string out = strip_terminal_escapes(filter, text);
    if (!out.empty()) {
      // Set only if something is left after stripping; run_cli uses it to tell a silent tool from
      // one that printed.
      plain_emitted = true;
      sink(std::move(out));
    }
    return;
  }
  auto handle = [&](std::string_view line) {
    for (auto& chunk : parser->line(line)) sink(std::move(chunk));
  };
  // Still inside a line that was cut for its length: everything up to its line feed is dropped,
  // and what follows starts a new line.
  if (buffer.skipping) {
    const void* nl = std::memchr(text.data(), '\n', text.size());
    if (!nl) return;
    buffer.skipping = false;
    text.remove_prefix(static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1);
  }
  std::string& pending = buffer.text;
  pending.append(text);
  size_t start = 0;
  // Resuming here spares a long line from being searched again with each block. With "abc" pending
  // and "d\nef" arriving, the search starts at 3, the parser gets "abcd\n", and "ef" stays with
  // searched at 2.
  size_t from = buffer.searched;  // the bytes before it hold no line feed
  while (from < pending.size()) {
    const void* nl = std::memchr(pending.data() + from, '\n', pending.size() - from);
    size_t stop = nl ? static_cast<size_t>(static_cast<const char*>(nl) - pending.data()) + 1 : pending.size();
    buffer.bytes_examined += stop - from;
    if (!nl) {
      from = stop;
      break;
    }
    handle(std::string_view(pending).substr(start, stop - start));
    start = from = stop;
  }
  // Handled lines are removed once, after the loop, so the rest is moved a single time rather than
  // once per line.
  pending.erase(0, start);
  buffer.searched = from - start;
  if (pending.size() > kMaxOutputLine) {
    // Its first part is parsed as the line; the rest, up to its line feed, is dropped.
    ++buffer.dropped_lines;
    buffer.skipping = true;
    handle(std::string_view(pending).substr(0, kMaxOutputLine));
    // Swapping with an empty string gives the large buffer's memory back, which clear() need not
    // do.
    std::string().swap(pending);
    buffer.searched = 0;
    if (final) buffer.skipping = false;
    return;
  }
  // No line feed will follow any more, so a last line without one is handed over now unless it is
  // blank.
  if (final) {
    std::string rest;
    rest.swap(pending);
    buffer.searched = 0;
    if (!is_blank(rest)) handle(rest);
  }
}

// ---- parse_version -----------------------------------------------------------------------

namespace {

// Asks for digits before the first dot and one digit right after it; what follows is not checked.
// "1.2.3-beta" passes, while ".5", "1." and "1.x" do not.
bool is_version(std::string_view token) {
  size_t dot = token.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  for (size_t i = 0; i < dot; ++i)
    if (token[i] < '0' || token[i] > '9') return false;
  return dot + 1 < token.size() && token[dot + 1] >= '0' && token[dot + 1] <= '9';
}

// Strips what commonly surrounds a version, so "v2.1.0:" gives "2.1.0".
std::optional<std::string> version_in_token(std::string_view token) {
  while (!token.empty() && (token.front() == 'v' || token.front() == 'V')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == '.' || token.back() == ':' || token.back() == ';'))
    token.remove_suffix(1);
  if (is_version(token)) return std::string(token);
  return std::nullopt;
}

}  // namespace

// The first fitting token of the earliest line wins. "tool (v1.4.2), build 7" is split into
// "tool", which fails, and "v1.4.2", which gives "1.4.2".
std::optional<std::string> parse_version(std::string_view text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t i = 0, token_start = 0;
    while (true) {
      size_t sep = 0;
      if (i < line.size()) {
        char c = line[i];
        sep = (c == ',' || c == '(' || c == ')') ? 1 : unicode_space_at(line, i);
      }
      // The end of the line closes a token just as a separator does. Two separators in a row leave
      // i at token_start, and the empty token is passed over.
      if (i >= line.size() || sep > 0) {
        if (i > token_start)
          if (auto v = version_in_token(line.substr(token_start, i - token_start))) return v;
        if (i >= line.size()) break;
        i += sep;
        token_start = i;
      } else {
        ++i;
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::nullopt;
}

}  // namespace cli
