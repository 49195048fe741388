// The file is a header, a table of the trace sites seen so far, and fixed-size slots, which the
// levels share out among themselves. The reader trusts none of it.
#include "platform/runtime/Trace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/args.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>

#include "platform/runtime/Fd.h"
#include "platform/runtime/Log.h"

namespace Zipmark {

U32 enabledLevels = 0;
U64* latestSerial = nullptr;

namespace {

namespace fs = std::filesystem;

constexpr U32 kSlotsPerSize = 16;
constexpr std::size_t kSiteTableBytes = 1 << 19;

struct Header {
  U64 lastSerial;
  U64 siteBytes;
  std::array<char, kSiteTableBytes> sites;  // Each is "place\0format\0".
};

struct Level {
  Slot* first = nullptr;
  Slot* next = nullptr;
  Slot* end = nullptr;
};

std::string defaultDirectory = ".";
Header* header = nullptr;
std::size_t mappedBytes = 0;
std::array<Level, kLevels> levels;
U32 currentRing = 0;

fs::path directory() {
  const char* fromEnvironment = std::getenv("ZIPMARKDIR");
  return fromEnvironment ? fromEnvironment : defaultDirectory;
}

/// Oldest first. A link whose ring is gone is left out.
std::vector<fs::path> ringFiles(std::string_view namePrefix = {}) {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(directory(), missing)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".qt" || !path.filename().string().starts_with(namePrefix)) continue;
    std::error_code gone;
    const auto written = fs::last_write_time(path, gone);
    if (!gone) files.emplace_back(written, path);
  }
  std::sort(files.begin(), files.end());
  std::vector<fs::path> paths;
  for (auto& [_, path] : files) paths.push_back(std::move(path));
  return paths;
}

/// A ring that ZIPMARKDIR moves elsewhere is linked from the usual directory, so that a reader
/// without the variable finds it there.
void linkFromDefaultDirectory(const fs::path& ring) {
  const fs::path link = fs::path(defaultDirectory) / ring.filename();
  std::error_code failed;
  if (fs::equivalent(ring.parent_path(), defaultDirectory, failed) || failed) return;
  fs::remove(link, failed);
  fs::create_symlink(fs::absolute(ring), link, failed);
  if (failed)
    Vek::logWarning("{}: cannot link the trace ring: {}", link.string(), failed.message());
}

void mapRing(const fs::path& path, const Sizes& sizes) {
  std::size_t slotBytes = 0;
  for (const U32 size : sizes) slotBytes += std::size_t{size} * kSlotsPerSize * sizeof(Slot);
  fs::remove(path);
  const Vek::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600), path);
  // Allocated now: a store into a hole of a full file system would kill the process.
  const std::size_t bytes = sizeof(Header) + slotBytes;
  if (const int error = posix_fallocate(fd.get(), 0, off_t(bytes))) throw Vek::Errno(path, error);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (memory == MAP_FAILED) throw Vek::Errno(path);

  header = static_cast<Header*>(memory);
  latestSerial = &header->lastSerial;
  mappedBytes = bytes;
  header->siteBytes = 2;  // Offset 0 is the empty site, for when the table is full.
  ++currentRing;
  auto* slot = reinterpret_cast<Slot*>(header + 1);
  for (std::size_t level = 0; level < kLevels; ++level) {
    levels[level] = {slot, slot, slot + std::size_t{sizes[level]} * kSlotsPerSize};
    slot = levels[level].end;
    if (sizes[level] > 0) enabledLevels |= 1U << level;
  }
}

U32 addSite(const Site& site) {
  const std::string entry = fmt::format("{} {}:{} {}{}{}{}", site.handle, site.file, site.line,
                                        site.function, '\0', site.format, '\0');
  const auto offset = U32(header->siteBytes);
  if (offset + entry.size() >= kSiteTableBytes) return 0;
  header->siteBytes += entry.copy(&header->sites[offset], entry.size());
  return offset;
}

template <class T>
T load(Fenna::ByteView bytes) {
  T value{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), sizeof value), reinterpret_cast<U8*>(&value));
  return value;
}

/// What is longer than a line, as a packet is, becomes a dump on lines of its own.
std::string hexText(Fenna::ByteView bytes) {
  constexpr std::size_t kBytesPerLine = 20;
  if (bytes.size() <= kBytesPerLine) return Vek::toHex(bytes);
  std::string dump;
  dump.reserve(bytes.size() * 3 + bytes.size() / kBytesPerLine + 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % kBytesPerLine == 0) dump += '\n';
    Vek::appendHex(dump, bytes[i]);
    dump += ' ';
  }
  return dump;
}

std::string addressText(int family, Fenna::ByteView bytes) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  const auto address = load<in6_addr>(bytes);
  return inet_ntop(family, &address, text.data(), text.size());
}

std::string macText(Fenna::ByteView bytes) {
  std::string text;
  for (const U8 byte : bytes) {
    if (!text.empty()) text += ':';
    Vek::appendHex(text, byte);
  }
  return text;
}

/// Packets choose some texts; they must not be able to forge lines or drive a terminal.
std::string printable(Fenna::ByteView bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto run =
        std::find_if(bytes.begin(), bytes.end(), [](U8 byte) { return !std::isprint(byte); });
    text.append(Fenna::textOf({bytes.begin(), run}));
    if (run == bytes.end()) break;
    text += "\\x";
    Vek::appendHex(text, *run);
    bytes = {run + 1, bytes.end()};
  }
  return text;
}

/// The stored arguments, one after another, up to the first that is cut off or damaged.
class StoredArgs {
 public:
  explicit StoredArgs(Fenna::ByteView stored) : rest_(stored) {}

  /// The next argument's tag and bytes; false when there is none.
  bool next(Tag& tag, Fenna::ByteView& value) {
    if (rest_.size() < 2 || rest_.size() < 2U + rest_[1]) return false;
    tag = Tag(rest_[0]);
    value = rest_.subspan(2, rest_[1]);
    rest_ = rest_.subspan(2 + value.size());
    return true;
  }

 private:
  Fenna::ByteView rest_;
};

/// A text argument as "{}" shows it.
std::string argText(Tag tag, Fenna::ByteView value) {
  switch (tag) {
    case Tag::hex: return hexText(value);
    case Tag::ip: return addressText(AF_INET, value);
    case Tag::ip6: return addressText(AF_INET6, value);
    case Tag::mac: return macText(value);
    default: return printable(value);
  }
}

/// What fmt makes of the format, for the formats that ask more of it than "{}".
std::string formatWithSpecs(std::string_view format, Fenna::ByteView stored) {
  // The store keeps views of the texts, which live here, and never move.
  std::size_t count = 0;
  Tag tag{};
  Fenna::ByteView value;
  for (StoredArgs args(stored); args.next(tag, value);) ++count;
  std::vector<std::string> texts;
  texts.reserve(count);
  fmt::dynamic_format_arg_store<fmt::format_context> args;
  args.reserve(count, 0);
  for (StoredArgs each(stored); each.next(tag, value);) {
    switch (tag) {
      case Tag::boolean: args.push_back(load<U8>(value) != 0); break;
      case Tag::integer: args.push_back(load<S64>(value)); break;
      case Tag::natural: args.push_back(load<U64>(value)); break;
      case Tag::real: args.push_back(load<double>(value)); break;
      default: args.push_back(std::string_view(texts.emplace_back(argText(tag, value))));
    }
  }
  for (const char c : format) {
    if (c == '{') args.push_back(std::string_view("..."));  // For arguments that were cut off.
  }
  try {
    return fmt::vformat(format, args);
  } catch (const fmt::format_error&) {
    return std::string(format);
  }
}

/// The record's text. Its format's "{}" are filled in here, as fmt would, and only a format with
/// anything else in braces goes to fmt: a trace is read after each fuzz input, and fmt's store
/// of arguments cost more than the rest of the reading.
std::string formatArgs(std::string_view format, Fenna::ByteView stored) {
  const std::string_view whole = format;
  std::string text;
  StoredArgs args(stored);
  for (std::size_t brace; (brace = format.find_first_of("{}")) != std::string_view::npos;
       format.remove_prefix(brace + 2)) {
    text.append(format.substr(0, brace));
    const char open = format[brace], after = brace + 1 < format.size() ? format[brace + 1] : '\0';
    if (after == open) {  // "{{" or "}}"
      text += open;
      continue;
    }
    if (open != '{' || after != '}') return formatWithSpecs(whole, stored);
    Tag tag{};
    Fenna::ByteView value;
    if (!args.next(tag, value)) {
      text += "...";  // An argument that was cut off.
      continue;
    }
    switch (tag) {
      case Tag::boolean: text += load<U8>(value) != 0 ? "true" : "false"; break;
      case Tag::integer: text += std::to_string(load<S64>(value)); break;
      case Tag::natural: text += std::to_string(load<U64>(value)); break;
      case Tag::real: text += fmt::format("{}", load<double>(value)); break;
      default: text += argText(tag, value);
    }
  }
  return text.append(format);
}

}  // namespace

void directoryIs(std::string directory) { defaultDirectory = std::move(directory); }

void initialize(std::string fileName, const Sizes& sizes) {
  close();
  try {
    if (const auto pid = fileName.find("%d"); pid != std::string::npos) {
      const auto earlier = ringFiles(fileName.substr(0, pid));
      for (std::size_t i = 0; i + 1 < earlier.size(); ++i) fs::remove(earlier[i]);
      fileName.replace(pid, 2, std::to_string(getpid()));
    }
    mapRing(directory() / fileName, sizes);
    if (std::getenv("ZIPMARKDIR")) linkFromDefaultDirectory(directory() / fileName);
  } catch (const std::system_error& error) {
    Vek::logWarning("no trace ring: {}", error.what());
  }
}

void close() {
  enabledLevels = 0;
  latestSerial = nullptr;
  if (header) munmap(std::exchange(header, nullptr), mappedBytes);
}

namespace {

/// Out of the way of the records: a site is entered once a ring.
[[gnu::noinline, gnu::cold]] void enterSite(Site& site) {
  site.ring = currentRing;
  site.offset = addSite(site);
}

}  // namespace

Slot* Record::open(Site& site, unsigned level) {
  if (site.ring != currentRing) [[unlikely]]
    enterSite(site);
  Level& ring = levels[level];
  Slot& slot = *ring.next;
  if (++ring.next == ring.end) ring.next = ring.first;

  timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  slot.serial = 0;
  slot.seconds = S64(now.tv_sec);
  slot.millis = U16(now.tv_nsec / 1'000'000);
  slot.site = site.offset;
  slot.level = U8(level);
  return &slot;
}

namespace {

/// Whether a slot holds a whole record that can be read.
bool readable(const Slot& slot) {
  return slot.serial != 0 && slot.site < kSiteTableBytes && slot.length <= slot.args.size();
}

bool olderFirst(const Slot* a, const Slot* b) { return a->serial < b->serial; }

/// The records of `order`, oldest first, as lines; `ring` is the file or the mapping that holds
/// their sites.
std::string linesOf(Fenna::ByteView ring, const std::vector<const Slot*>& order) {
  const std::string_view sites =
      Fenna::textOf(ring.subspan(offsetof(Header, sites), kSiteTableBytes));
  // A site's place and format, each cut off where the table ends.
  const auto textAt = [&](std::size_t offset) {
    const std::string_view rest = sites.substr(std::min(offset, sites.size()));
    return rest.substr(0, rest.find('\0'));
  };
  std::string lines;
  lines.reserve(order.size() * 192);  // About what a record takes.
  // By hand, and once for the records of a second: formatting the date costs more than all of the
  // rest of a record.
  std::optional<S64> stampSeconds;
  std::array<char, 64> stamp{};
  std::string_view stampText;
  for (const Slot* const next : order) {
    const Slot& slot = *next;
    const std::string_view place = textAt(slot.site);
    const std::string text =
        formatArgs(textAt(slot.site + place.size() + 1), std::span(slot.args).first(slot.length));
    if (stampSeconds != slot.seconds) {
      stampSeconds = slot.seconds;
      const auto seconds = std::time_t(slot.seconds);
      tm date{};
      std::size_t length = 0;
      if (gmtime_r(&seconds, &date))
        length = std::strftime(stamp.data(), stamp.size(), "%F %T", &date);
      stampText = {stamp.data(), length};
    }
    lines += stampText;
    lines += '.';
    if (slot.millis < 1000) {
      lines += char('0' + slot.millis / 100);
      lines += char('0' + slot.millis / 10 % 10);
      lines += char('0' + slot.millis % 10);
    } else {
      lines += std::to_string(slot.millis);  // Damaged.
    }
    lines += ' ';
    lines += std::to_string(slot.level);
    lines += ' ';
    lines += place;
    if (!text.empty() && text.front() != ' ') lines += ": ";
    lines += text;
    lines += '\n';
  }
  return lines;
}

}  // namespace

std::string read() {
  // Else a directory that this user may not read would look empty.
  std::error_code unreadable;
  const fs::directory_iterator listing(directory(), unreadable);
  if (unreadable && unreadable != std::errc::no_such_file_or_directory) {
    throw std::runtime_error(fmt::format("{}: cannot read the trace ring: {}", directory().string(),
                                         unreadable.message()));
  }
  const auto files = ringFiles();
  if (files.empty()) throw std::runtime_error(directory().string() + ": there is no trace ring");
  const std::string file = Vek::readFile(files.back());
  if (file.size() < sizeof(Header)) {
    throw std::runtime_error(files.back().string() + ": not a trace ring");
  }
  const Fenna::ByteView ring = Fenna::bytesOf(file);
  std::vector<Slot> slots;
  for (auto rest = ring.subspan(sizeof(Header)); rest.size() >= sizeof(Slot);
       rest = rest.subspan(sizeof(Slot))) {
    if (auto slot = load<Slot>(rest); readable(slot)) slots.push_back(slot);
  }
  std::vector<const Slot*> order;
  order.reserve(slots.size());
  for (const Slot& slot : slots) order.push_back(&slot);
  std::sort(order.begin(), order.end(), olderFirst);
  return linesOf(ring, order);
}

U64 lastSerial() { return header ? header->lastSerial : 0; }

std::string readSince(U64 serial) {
  if (!header) return {};
  // Each level's newest records lie just behind the slot that it writes next, and each level's
  // are in the order of their serials: the levels' runs need only be merged.
  std::vector<const Slot*> order;
  for (const Level& level : levels) {
    const auto run = std::ptrdiff_t(order.size());
    const Slot* slot = level.next;
    for (auto left = level.end - level.first; left > 0; --left) {
      slot = slot == level.first ? level.end - 1 : slot - 1;
      if (slot->serial <= serial) break;
      if (readable(*slot)) order.push_back(slot);
    }
    std::reverse(order.begin() + run, order.end());
    std::inplace_merge(order.begin(), order.begin() + run, order.end(), olderFirst);
  }
  return linesOf({reinterpret_cast<const U8*>(header), mappedBytes}, order);
}

}  // namespace Zipmark
