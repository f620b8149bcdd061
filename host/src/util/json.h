#pragma once
// JSON as the host writes and reads it: objects keep the order their keys were written in,
// and parsing refuses duplicate keys instead of silently keeping the last one.
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace sv {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused by both parsers.
inline constexpr size_t kMaxJsonDepth = 512;

// Parses text; a duplicate key inside any object fails with "duplicate field `{key}`".
Result<Json> parse_json(std::string_view text);

// Parses a command's argument object. Duplicate keys at the top level keep the last value;
// a duplicate inside an argument's value is reported per argument key. With `unbuilt`, the
// value of the top-level member of that name is checked but not built (its reader takes its
// text instead, see verbatim_member); `unbuilt_seen` tells whether there was one.
struct ParsedArgs {
  Json value;
  std::map<std::string, std::string> duplicate_fields;
  bool unbuilt_seen = false;
};
Result<ParsedArgs> parse_args(std::string_view text, std::string_view unbuilt = {});

// The text of the value of a top-level member of a JSON object text (the last one, if the key
// repeats), when it can be passed on as it stands: nullopt when there is no such member, when
// a key is written with escapes, or when the value holds a \uD... escape (the parser makes a
// lone surrogate of those U+FFFD, so the text would say something else). The text must have
// been parsed already: it is not checked again.
std::optional<std::string_view> verbatim_member(std::string_view object, std::string_view key);

// Compact JSON text (no blanks), UTF-8 kept as is.
std::string dump_json(const Json& value);

// The JSON reader's name for the type of a value: "a string", "a boolean", "null", ...
std::string describe_json_type(const Json& value);

}  // namespace sv
