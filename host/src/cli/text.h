#pragma once
// Text handling of the AI tools' output: UTF-8 stream decoding, terminal escape removal,
// line cutting for the output parsers, answer-block separation and version tokens.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli {

// ---- Unicode helpers --------------------------------------------------------------------

// Removes Unicode white space (the White_Space property) from both ends.
std::string_view trim_unicode(std::string_view text);
// True when nothing is left after `trim_unicode`.
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }
// Length in bytes of the white-space character at `pos`, or 0 when there is none.
size_t unicode_space_at(std::string_view text, size_t pos);

// Bytes as UTF-8 text, every invalid sequence (and an incomplete one at the end) replaced by
// one U+FFFD per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

// ---- stream decoding ---------------------------------------------------------------------

// Turns a byte stream into text. Holds back at most the 3 bytes of an incomplete character
// at the end; a sequence that can never become valid turns into U+FFFD at once.
class Utf8StreamDecoder {
 public:
  std::string decode(std::string_view bytes);
  std::string finish();
  size_t pending() const { return pending_.size(); }

 private:
  std::string pending_;
};

// ---- terminal escapes --------------------------------------------------------------------

// States: 0 text, 1 after ESC, 2 inside a control sequence, 3 inside a string command,
// 4 ESC inside a string command. Carried across calls so split sequences are removed whole.
using FilterState = uint8_t;
std::string strip_terminal_escapes(FilterState& state, std::string_view text);
// Appends the filtered text to `out` instead of returning it.
void strip_terminal_escapes_into(FilterState& state, std::string_view text, std::string& out);

// ---- answer blocks -----------------------------------------------------------------------

struct BlockState {
  std::optional<std::string> last_key;
  bool emitted = false;
};

// The chunk for `text` in block `key`: "\n\n" in front when a different block came before.
// Empty text gives nothing and leaves the state unchanged.
std::optional<std::string> append_block_text(BlockState& state, std::string_view key,
                                             std::string_view text);

// The string at a path of object keys, or nullptr (missing key, non-object, non-string).
const std::string* json_str_at(const nlohmann::json& value,
                               std::initializer_list<const char*> keys);

// ---- output parsers ----------------------------------------------------------------------

struct ParserFinish {
  std::optional<std::string> failure_text;
  std::optional<std::string> session_id;
  bool completed = false;
  bool failed = false;
  bool emitted_text = false;
};

// A tool's output parser: one line at a time (line end included), then `finish` once.
class CliOutputParser {
 public:
  virtual ~CliOutputParser() = default;
  virtual std::vector<std::string> line(std::string_view line) = 0;
  virtual ParserFinish finish() = 0;
};

using ChunkSink = std::function<void(std::string chunk)>;

// The incomplete last line of parsed output between reads. `searched` bytes of `text` are
// known to hold no line feed, so each read is searched only from there: a long line costs
// its length once, not once per read.
// The longest output line handed to a parser; a longer one is cut there.
inline constexpr size_t kMaxOutputLine = size_t{4} << 20;

struct LineBuffer {
  std::string text;
  size_t searched = 0;
  uint64_t bytes_examined = 0;  // all bytes the line-feed search has looked at
  bool skipping = false;        // inside a line that was too long: dropped up to its line feed
  uint64_t dropped_lines = 0;
};

// Plain output (no parser): escapes stripped with the run's filter state and forwarded as one
// chunk per call. Parsed output: cut at line feeds, each line handed to the parser; on the
// final call a non-blank unterminated rest is parsed as one more line. Of a line longer than
// kMaxOutputLine only that much is parsed and the rest dropped (counted in `dropped_lines`),
// so no line is held whole in memory.
void split_output_lines(const ChunkSink& sink, FilterState& filter, std::string_view text,
                        CliOutputParser* parser, LineBuffer& line_buffer, bool& plain_emitted,
                        bool final);

// ---- versions ----------------------------------------------------------------------------

// The first version-like token of a tool's "--version" text ("tool v1.2.3" gives 1.2.3).
std::optional<std::string> parse_version(std::string_view text);

}  // namespace cli
