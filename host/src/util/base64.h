#pragma once
// Base64 of RFC 4648: the standard alphabet ("+", "/") and the URL-safe one ("-", "_").
#include <string>
#include <string_view>

#include "util/result.h"

namespace sv {

enum class Base64Alphabet { Standard, UrlSafe };

// Padded with "=" to whole groups of four.
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard);

// Strict decoding: only the alphabet's characters, "=" padding to whole groups of four and
// nothing but zero bits left over in the last character. White space is not skipped.
Result<std::string> base64_decode(std::string_view text,
                                  Base64Alphabet alphabet = Base64Alphabet::Standard);

}  // namespace sv
