#include "platform/net/Address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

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

std::string EthAddr::stringValue() const { return fmt::format("{:02x}", fmt::join(bytes, ":")); }

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  return parseIp<IpAddr>(AF_INET, text);
}

std::string IpAddr::stringValue() const { return ipText(AF_INET, bytes.data()); }

std::optional<Ip6Addr> Ip6Addr::parse(std::string_view text) {
  return parseIp<Ip6Addr>(AF_INET6, text);
}

std::string Ip6Addr::stringValue() const { return ipText(AF_INET6, bytes.data()); }

std::optional<IpGenAddr> IpGenAddr::parse(std::string_view text) {
  if (text.empty()) return IpGenAddr();
  if (const auto address = IpAddr::parse(text)) return *address;
  return Ip6Addr::parse(text);
}

std::string IpGenAddr::stringValue() const {
  return empty() ? "" : ipText(isV4() ? AF_INET : AF_INET6, bytes_.bytes.data());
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
