// MAC and IP addresses and prefixes. An address is its bytes in network order, without alignment,
// so it can stand inside a header view, and addresses order numerically.
#pragma once

#include <endian.h>

#include <algorithm>
#include <array>

#include "platform/runtime/HashIndex.h"
#include "platform/runtime/Trace.h"

namespace Pelko {

using Port = U16;

template <class Self, std::size_t kSize, Zipmark::Tag kTag>
struct AddressBytes {
  static constexpr std::size_t kBytes = kSize;
  static constexpr U8 kBits = kSize * 8;

  std::array<U8, kSize> bytes{};

  /// From the front of `source`; zero where `source` is too short.
  static Self from(Fenna::ByteView source) {
    Self address;
    std::copy_n(source.begin(), std::min(source.size(), kSize), address.bytes.begin());
    return address;
  }

  bool isZero() const { return *this == AddressBytes{}; }

  /// Keeps the first `length` bits.
  Self masked(unsigned length) const {
    Self network;
    for (std::size_t i = 0; i < kSize && i * 8 < length; ++i) {
      network.bytes[i] = length >= i * 8 + 8 ? bytes[i] : U8(bytes[i] & (0xff00 >> length % 8));
    }
    return network;
  }

  void traceTo(Zipmark::Record& record) const { record.put<kSize>(kTag, bytes.data()); }

  // Every table of prefixes descends by this, so it compares words where the default calls memcmp.
  std::strong_ordering operator<=>(const AddressBytes& other) const {
    if constexpr (kSize == 16) {
      if (const auto order = wordAt(0) <=> other.wordAt(0); order != 0) return order;
      return wordAt(8) <=> other.wordAt(8);
    } else {
      return wordAt(0) <=> other.wordAt(0);
    }
  }
  bool operator==(const AddressBytes& other) const { return *this <=> other == 0; }
  U64 wordAt(std::size_t offset) const {
    U64 word = 0;
    std::memcpy(&word, bytes.data() + offset, std::min(kSize, sizeof word));
    return be64toh(word);
  }
};

struct EthAddr : AddressBytes<EthAddr, 6, Zipmark::Tag::mac> {
  static constexpr const char* kDescription = "a MAC address";
  static std::optional<EthAddr> parse(std::string_view text);
  std::string stringValue() const { return std::string(text().view()); }

  /// The text of an address, lower case with colons, held in place of an allocation.
  class Text {
   public:
    std::string_view view() const { return {chars_.data(), chars_.size()}; }

   private:
    friend EthAddr;
    std::array<char, kBytes * 3 - 1> chars_;
  };
  Text text() const;

  static EthAddr broadcast() { return {{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}}; }
  bool isBroadcast() const { return *this == broadcast(); }
  bool isMulticast() const { return bytes[0] & 1; }
};

struct IpAddr : AddressBytes<IpAddr, 4, Zipmark::Tag::ip> {
  static constexpr const char* kDescription = "an IPv4 address";
  static constexpr const char* kPrefixDescription = "an IPv4 address/length";
  static std::optional<IpAddr> parse(std::string_view text);
  std::string stringValue() const;

  static IpAddr broadcast() { return {{{255, 255, 255, 255}}}; }
  bool isBroadcast() const { return *this == broadcast(); }
  bool isMulticast() const { return (bytes[0] & 0xf0) == 0xe0; }
};

struct Ip6Addr : AddressBytes<Ip6Addr, 16, Zipmark::Tag::ip6> {
  static constexpr const char* kDescription = "an IPv6 address";
  static constexpr const char* kPrefixDescription = "an IPv6 address/length";
  static std::optional<Ip6Addr> parse(std::string_view text);
  std::string stringValue() const;

  bool isMulticast() const { return bytes[0] == 0xff; }
  bool isLinkLocal() const { return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80; }
  bool isLoopback() const { return masked(120).isZero() && bytes[15] == 1; }
  /// As RFC 4291 defines it: unique local and documentation addresses count.
  bool isGlobalUnicast() const {
    return !isZero() && !isLoopback() && !isMulticast() && !isLinkLocal();
  }
};

enum class AddressFamily : U8 { none, ipv4, ipv6 };

/// An address of either family, or of none, which is written "".
class IpGenAddr {
 public:
  IpGenAddr() = default;
  IpGenAddr(IpAddr address) : af_(AddressFamily::ipv4), bytes_(Ip6Addr::from(address.bytes)) {}
  IpGenAddr(Ip6Addr address) : af_(AddressFamily::ipv6), bytes_(address) {}

  static constexpr const char* kDescription = "an IP address";
  static std::optional<IpGenAddr> parse(std::string_view text);
  std::string stringValue() const;

  AddressFamily af() const { return af_; }
  bool isV4() const { return af_ == AddressFamily::ipv4; }
  bool isV6() const { return af_ == AddressFamily::ipv6; }
  bool empty() const { return af_ == AddressFamily::none; }
  /// True for 0.0.0.0, :: and the address of no family.
  bool isZero() const { return bytes_.isZero(); }

  /// The zero address when the family is another.
  IpAddr v4Addr() const { return isV4() ? IpAddr::from(bytes_.bytes) : IpAddr{}; }
  Ip6Addr v6Addr() const { return isV6() ? bytes_ : Ip6Addr{}; }
  /// 4, 16 or no bytes.
  Fenna::ByteView bytes() const { return {bytes_.bytes.data(), isV6() ? 16U : isV4() ? 4U : 0U}; }

  void traceTo(Zipmark::Record& record) const {
    using Zipmark::Tag;
    record.put(isV6() ? Tag::ip6 : isV4() ? Tag::ip : Tag::text, bytes().data(), bytes().size());
  }
  auto operator<=>(const IpGenAddr&) const = default;

 private:
  AddressFamily af_ = AddressFamily::none;
  Ip6Addr bytes_;
};

template <class Addr>
struct PrefixOf;

/// An interface's address with the length of its subnet.
template <class Addr>
struct AddrWithMask {
  Addr address;
  U8 len = 0;

  static constexpr const char* kDescription = Addr::kPrefixDescription;
  static std::optional<AddrWithMask> parse(std::string_view text);
  std::string stringValue() const { return address.stringValue() + '/' + std::to_string(len); }

  PrefixOf<Addr> subnet() const { return {address.masked(len), len}; }
  auto operator<=>(const AddrWithMask&) const = default;
};

/// A network: no bit of the address is set beyond the length.
template <class Addr>
struct PrefixOf {
  Addr address;
  U8 len = 0;

  /// Empty when the length is too great or a host bit is set.
  static std::optional<PrefixOf> of(const Addr& address, unsigned len) {
    if (len > Addr::kBits || address.masked(len) != address) return std::nullopt;
    return PrefixOf{address, U8(len)};
  }

  static constexpr const char* kDescription = "a prefix (address/length, without host bits)";
  static std::optional<PrefixOf> parse(std::string_view text) {
    const auto parsed = AddrWithMask<Addr>::parse(text);
    return parsed ? of(parsed->address, parsed->len) : std::nullopt;
  }
  std::string stringValue() const { return AddrWithMask<Addr>{address, len}.stringValue(); }

  bool contains(const Addr& other) const { return other.masked(len) == address; }
  U32 hash() const {
    U32 hash = len;
    for (std::size_t i = 0; i < Addr::kBytes; i += 8) {
      const U64 word = address.wordAt(i);
      hash = Vek::hashOf(Vek::hashOf(hash ^ (word >> 32)) ^ U32(word));
    }
    return hash;
  }
  auto operator<=>(const PrefixOf&) const = default;
};

using IpAddrWithMask = AddrWithMask<IpAddr>;
using Ip6AddrWithMask = AddrWithMask<Ip6Addr>;
using Prefix = PrefixOf<IpAddr>;
using Ip6Prefix = PrefixOf<Ip6Addr>;

/// Markers for code that is written once for both families.
namespace Traits {
struct IPv4 {
  using Addr = IpAddr;
};
struct IPv6 {
  using Addr = Ip6Addr;
};
}  // namespace Traits

}  // namespace Pelko
