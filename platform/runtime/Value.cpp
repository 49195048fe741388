/*
 * Looks up names in comma-separated lists and converts bytes to hex and back; fromHex reads what
 * toHex writes.
 */
#include "platform/runtime/Value.h"

#include <charconv>

namespace Vek {

std::string_view nameAt(std::string_view names, std::size_t index) {
  for (; index > 0; --index) {
    // For index 1 of "a, b, c" this drops "a, ", and the cut at the next comma leaves "b".
    const auto separator = names.find(", ");
    if (separator == std::string_view::npos) return {};
    names.remove_prefix(separator + 2);
  }
  return names.substr(0, names.find(','));
}

void appendHex(std::string& out, U8 byte) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xf];
}

std::string toHex(Fenna::ByteView bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const U8 byte : bytes) appendHex(text, byte);
  return text;
}

std::optional<Fenna::Bytes> fromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Fenna::Bytes bytes(text.size() / 2);
  const char* digits = text.data();
  for (U8& byte : bytes) {
    // Checking the end pointer rejects "4g", where parsing succeeds but stops after one digit.
    if (std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2) return std::nullopt;
    digits += 2;
  }
  return bytes;
}

}  // namespace Vek
