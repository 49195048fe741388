#include "platform/net/Address.h"

#include <arpa/inet.h>

#include <charconv>

namespace Pelko {
namespace {

template <class Addr>
std::optional<Addr> parseIp(int family, std::string_view text) {
  Addr address;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (inet_pton(family, std::string(text).c_str(), address.bytes.data()) != 1) return std::nullopt;
  return address;
}

std::string ipText(int family, const U8* bytes) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  return inet_ntop(family, bytes, text.data(), text.size());
}

}  // namespace

std::optional<EthAddr> EthAddr::parse(std::string_view text) {
  if (text.size() != kBytes * 3 - 1) return std::nullopt;
  EthAddr address;
  for (std::size_t i = 0; i < kBytes; ++i) {
    const auto byte = Vek::fromHex(text.substr(i * 3, 2));
    if (!byte || (i > 0 && text[i * 3 - 1] != ':')) return std::nullopt;
    address.bytes[i] = byte->front();
  }
  return address;
}

// A relayed request spells the bridge's address as its remote id.
EthAddr::Text EthAddr::text() const {
  constexpr std::string_view kDigits = "0123456789abcdef";
  Text text;
  text.chars_.fill(':');
  for (std::size_t i = 0; i < kBytes; ++i) {
    text.chars_[i * 3] = kDigits[bytes[i] >> 4];
    text.chars_[i * 3 + 1] = kDigits[bytes[i] & 0xf];
  }
  return text;
}

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  return parseIp<IpAddr>(AF_INET, text);
}

std::string IpAddr::stringValue() const { return ipText(AF_INET, bytes.data()); }

std::optional<Ip6Addr> Ip6Addr::parse(std::string_view text) {
  return parseIp<Ip6Addr>(AF_INET6, text);
}

// RFC 5952. Each binding is spelt several times on its way to the journal and the database, and
// inet_ntop calls sprintf for every group.
std::string Ip6Addr::stringValue() const {
  constexpr std::size_t kGroups = 8;
  if (masked(80).isZero()) return ipText(AF_INET6, bytes.data());  // It may embed an IPv4 address.
  const auto group = [&](std::size_t i) { return bytes[2 * i] << 8 | bytes[2 * i + 1]; };

  std::size_t gapStart = kGroups;
  std::size_t gapLength = 1;  // One zero group is written out.
  for (std::size_t i = 0, run = 0; i < kGroups; ++i) {
    run = group(i) == 0 ? run + 1 : 0;
    if (run > gapLength) std::tie(gapStart, gapLength) = std::pair(i + 1 - run, run);
  }

  std::array<char, INET6_ADDRSTRLEN> text;
  char* end = text.data();
  for (std::size_t i = 0; i < kGroups; ++i) {
    if (i > 0 || i == gapStart) *end++ = ':';
    if (i == gapStart) {
      i += gapLength - 1;
      if (i == kGroups - 1) *end++ = ':';
    } else {
      end = std::to_chars(end, text.end(), group(i), 16).ptr;
    }
  }
  return {text.data(), end};
}

std::optional<IpGenAddr> IpGenAddr::parse(std::string_view text) {
  if (text.empty()) return IpGenAddr();
  if (const auto address = IpAddr::parse(text)) return *address;
  return Ip6Addr::parse(text);
}

std::string IpGenAddr::stringValue() const {
  return isV4() ? v4Addr().stringValue() : isV6() ? bytes_.stringValue() : "";
}

template <class Addr>
std::optional<AddrWithMask<Addr>> AddrWithMask<Addr>::parse(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto address = Addr::parse(text.substr(0, slash));
  U8 len = 0;
  const auto [end, error] = std::from_chars(text.begin() + slash + 1, text.end(), len);
  if (!address || error != std::errc() || end != text.end() || len > Addr::kBits) {
    return std::nullopt;
  }
  return AddrWithMask{*address, len};
}

template struct AddrWithMask<IpAddr>;
template struct AddrWithMask<Ip6Addr>;

}  // namespace Pelko
