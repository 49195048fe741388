// The scalar types and the two exceptions that everything else is written in.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using S32 = std::int32_t;
using S64 = std::int64_t;

namespace Fenna {

using String = std::string;
using Bytes = std::vector<U8>;
using ByteView = std::span<const U8>;

/// Seconds: a length of time, or a time on one of the clocks of Vek::System.
using Duration = double;
inline constexpr Duration kNever = std::numeric_limits<Duration>::infinity();

/// A value outside what its type allows. Input from outside is checked before it gets this far.
class RangeException : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

inline ByteView bytesOf(std::string_view text) {
  return {reinterpret_cast<const U8*>(text.data()), text.size()};
}

inline std::string_view textOf(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace Fenna

namespace Vek {

/// A failed system call; what() reads "<what was tried>: <the system's text>".
class Errno : public std::system_error {
 public:
  explicit Errno(const std::string& attempt, int error = errno)
      : std::system_error(error, std::generic_category(), attempt) {}
};

}  // namespace Vek
