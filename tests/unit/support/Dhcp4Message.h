// DHCPv4 messages for tests, written byte by byte and apart from the library that reads them.
#pragma once

#include "platform/dhcp/DhcpOptions.h"

namespace Testing {

/// An option or sub-option.
inline std::string tlv(U8 code, std::string_view value) {
  return std::string{char(code), char(value.size())} + std::string(value);
}

inline std::string octets(std::string_view address) {
  return std::string(Fenna::textOf(Pelko::IpGenAddr::parse(address).value().bytes()));
}

inline const std::string kEnd = "\xff";

struct Dhcp4Message {
  U8 op = 1;
  U8 hops = 0;
  U16 flags = 0;
  std::string yiaddr = "0.0.0.0";
  std::string giaddr = "0.0.0.0";
  std::string sname;
  std::string file;
  /// All that follows the magic cookie.
  std::string options = tlv(53, "\x01") + kEnd;

  std::string text() const {
    std::string bytes{char(op), 1, 6, char(hops)};
    bytes.resize(236);
    const auto put = [&](std::size_t at, const std::string& field) {
      bytes.replace(at, field.size(), field);
    };
    put(10, {char(flags >> 8), char(flags)});
    put(16, octets(yiaddr));
    put(24, octets(giaddr));
    put(28, {2, 0, 0, 0, 1, 7});
    put(44, sname);
    put(108, file);
    return bytes + "\x63\x82\x53\x63" + options;
  }
  Fenna::Ptr<Pelko::Pkt> pkt() const { return Fenna::make<Pelko::Pkt>(Fenna::bytesOf(text())); }
};

}  // namespace Testing
