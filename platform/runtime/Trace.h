// The trace ring: a memory-mapped file that keeps the latest traces of each level, and survives a
// crash of the process.
//
//   TRACE(3, "Adding {} to {}", server, intf);
//   TRACE_ENTRY();  or  TRACE_ENTRY(" for {}", intf);     level 4, at the top of a handler
//
// Levels 0 to 2 are for the rare: faults, refusals and changes of state; 3 for routine work, and on
// the way of a packet, one record for each decision (taken, relayed, delivered); 4 for the entry of
// a handler; 5 for the steps of a packet between those decisions and for copies of packets, which
// the agent's ring gives no share, so that they cost a branch.
//
// A trace stores its arguments raw; they are formatted only when the ring is read. A trace that is
// off costs a branch, and its arguments are not evaluated. A trace goes through the nearest
// `kTraceHandle` in scope: declare one in a class or namespace to give its traces their own name.
#pragma once

#include <array>
#include <cstring>

#include "platform/runtime/Value.h"

inline constexpr const char* kTraceHandle = "Platform";

// clang-format off
#define TRACE(level, format, ...)                                                                  \
  do {                                                                                             \
    if (::Zipmark::enabledLevels & (1U << (level))) {                                              \
      static ::Zipmark::Site site{kTraceHandle, __PRETTY_FUNCTION__, __FILE_NAME__, __LINE__,      \
                                  format};                                                         \
      ::Zipmark::write<::Zipmark::placeholders(format)>(site, level __VA_OPT__(,) __VA_ARGS__);    \
    }                                                                                              \
  } while (false)
#define TRACE_ENTRY(...) ZIPMARK_EXPAND_(TRACE, 4, "" __VA_ARGS__)
#define ZIPMARK_EXPAND_(macro, ...) macro(__VA_ARGS__)
// clang-format on

namespace Zipmark {

inline constexpr std::size_t kLevels = 10;

/// The relative size of each level's ring; a level of size 0 is off.
using Sizes = std::array<U32, kLevels>;

/// Where `initialize` puts the ring, unless ZIPMARKDIR is set.
void directoryIs(std::string directory);

/// Starts tracing into `fileName`, in which "%d" stands for the process id. Of earlier rings only
/// the latest is kept. A failure is logged and leaves tracing off.
void initialize(std::string fileName, const Sizes& sizes);
void close();

/// The latest ring of the directory as lines, oldest first. Throws if there is none.
std::string read();
/// The serial of the latest record of the open ring; 0 if there is none.
U64 lastSerial();
/// The records of the open ring after the one of `serial`, as read() gives them; what was written
/// since has pushed out of the ring is not there.
std::string readSince(U64 serial);

// What follows is for the macros, and for types that can store themselves raw.

extern U32 enabledLevels;

struct Site {
  const char* handle;
  const char* function;
  const char* file;
  int line;
  const char* format;
  U32 ring = 0;  // The ring in which `offset` is valid.
  U32 offset = 0;
};

enum class Tag : U8 { text, hex, boolean, integer, natural, real, ip, ip6, mac };

/// One record in the ring's file. The file's layout is read back by `read()` and by tools.
struct Slot {
  U64 serial;   // 0: empty, or being written.
  S64 seconds;  // UTC, in 64 bits on every build (see CMakeLists.txt).
  U32 site;
  U16 millis;
  U8 level;
  U8 length;
  std::array<U8, 232> args;
};
static_assert(sizeof(Slot) == 256, "a slot is four cache lines");

/// The serial of the latest record, in the ring's header; null while there is no ring.
extern U64* latestSerial;

/// One slot of the ring, being filled. What does not fit is cut off. Only the choice of the slot
/// and its time are out of line: the record's cursor stays in registers.
class Record {
 public:
  Record(Site& site, unsigned level) : slot_(open(site, level)), next_(slot_->args.data()) {}
  ~Record() {
    slot_->length = U8(next_ - slot_->args.data());
    slot_->serial = ++*latestSerial;
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // Each put reads the cursor once and stores it last: a store through a byte pointer may alias
  // the cursor, which would otherwise be read again after every byte written.
  void put(Tag tag, const void* data, std::size_t length) {
    U8* const at = next_;
    const auto room = std::size_t(end() - at);
    if (room < 2) return;
    length = std::min(length, room - 2);
    at[0] = U8(tag);
    at[1] = U8(length);
    if (length > 0) std::memcpy(at + 2, data, length);
    next_ = at + 2 + length;
  }

  /// The same for a value of a size known at compile time, copied in place where it fits.
  template <std::size_t kLength>
  void put(Tag tag, const void* data) {
    static_assert(kLength < 256);
    U8* const at = next_;
    if (end() - at < std::ptrdiff_t(kLength + 2)) return put(tag, data, kLength);
    at[0] = U8(tag);
    at[1] = U8(kLength);
    std::memcpy(at + 2, data, kLength);
    next_ = at + 2 + kLength;
  }

  template <class T>
  void put(const T& value) {
    if constexpr (requires { value.traceTo(*this); }) {
      value.traceTo(*this);
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
      const std::string_view text = value;
      put(Tag::text, text.data(), text.size());
    } else if constexpr (std::convertible_to<const T&, Fenna::ByteView>) {
      put(Tag::hex, std::data(value), std::size(value));
    } else if constexpr (std::same_as<T, bool>) {
      put(Tag::boolean, &value, 1);
    } else if constexpr (std::floating_point<T>) {
      putNumber(Tag::real, double(value));
    } else if constexpr (std::signed_integral<T>) {
      putNumber(Tag::integer, S64(value));
    } else if constexpr (std::integral<T> || (std::is_enum_v<T> && !Vek::NamedEnum<T>)) {
      putNumber(Tag::natural, U64(value));
    } else if constexpr (Vek::Printable<T>) {
      put(value.stringValue());
    } else {
      put(Vek::toText(value));
    }
  }

 private:
  /// The slot that the level writes next, stamped with the site, the level and the time.
  static Slot* open(Site& site, unsigned level);

  U8* end() const { return slot_->args.data() + slot_->args.size(); }

  template <class Number>
  void putNumber(Tag tag, Number number) {
    put<sizeof number>(tag, &number);
  }

  Slot* slot_;
  U8* next_;
};

consteval std::size_t placeholders(std::string_view format) {
  std::size_t count = 0;
  for (const char c : format) count += c == '{';
  return count;
}

template <std::size_t kPlaceholders, class... Args>
[[gnu::noinline]] void write(Site& site, unsigned level, const Args&... args) {
  static_assert(kPlaceholders == sizeof...(Args), "one argument for each {}");
  Record record(site, level);
  (record.put(args), ...);
}

}  // namespace Zipmark
