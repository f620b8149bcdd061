/*
 * Encodes bytes as base64 and decodes them again, with both directions taking their symbols from
 * the same alphabet string, so they cannot disagree. Decoding checks symbols, length and padding
 * before it builds output, then checks the leftover bits last.
 */
#include "util/base64.h"

#include <array>

namespace sv {

namespace {

const char* alphabet_chars(Base64Alphabet a) {
  return a == Base64Alphabet::Standard
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

std::array<int8_t, 256> decode_table(Base64Alphabet a) {
  std::array<int8_t, 256> t;
  // -1 marks a byte outside the alphabet. "=" is one of these, so the decoder finds misplaced
  // padding through the same lookup.
  t.fill(-1);
  const char* chars = alphabet_chars(a);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(chars[i])] = static_cast<int8_t>(i);
  return t;
}

std::string symbol_error(const char* what, unsigned char c, size_t offset) {
  return std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  const char* chars = alphabet_chars(alphabet);
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Adding to i, not subtracting from the size, keeps the unsigned comparison right for inputs
  // under three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += chars[v >> 18];
    out += chars[(v >> 12) & 63];
    out += chars[(v >> 6) & 63];
    out += chars[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte fills two symbols, the second padded with four zero bits: "M" (0x4D) gives 19 and 16,
  // so "TQ==".
  if (rest == 1) {
    uint32_t v = b(i) << 16;
    out += chars[v >> 18];
    out += chars[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += chars[v >> 18];
    out += chars[(v >> 12) & 63];
    out += chars[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  static const auto standard = decode_table(Base64Alphabet::Standard);
  static const auto url_safe = decode_table(Base64Alphabet::UrlSafe);
  const auto& table = alphabet == Base64Alphabet::Standard ? standard : url_safe;

  // Counts at most two "=" signs; a third stays in the data and is refused there as invalid
  // padding.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  size_t data_len = text.size() - pad;
  for (size_t k = 0; k < data_len; ++k) {
    auto c = static_cast<unsigned char>(text[k]);
    if (table[c] < 0) {
      if (c == '=') return err("Invalid padding");
      return err(symbol_error("Invalid symbol", c, k));
    }
  }
  if (text.size() % 4 != 0) return err("Invalid input length");
  if (data_len % 4 == 1) return err("Invalid input length");
  if (pad > 0 && data_len % 4 + pad != 4) return err("Invalid padding");

  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t k = 0; k < data_len; ++k) {
    // Older bits may fall off the top of acc: no more than 12 are pending at once.
    acc = (acc << 6) | static_cast<uint32_t>(table[static_cast<unsigned char>(text[k])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Refuses a second spelling of the same bytes: "TR==" would also give "M", but its last four
  // bits are 0001, so the error names symbol 82 at offset 1.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    size_t last = data_len - 1;
    return err(symbol_error("Invalid last symbol", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

}  // namespace sv
