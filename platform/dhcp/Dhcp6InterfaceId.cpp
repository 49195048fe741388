#include "platform/dhcp/Dhcp6InterfaceId.h"

namespace DhcpLib {
namespace {

enum class Item : U8 { intfName = 1, vrfName = 2, endpointIp = 3, endpointMac = 4 };

struct ItemHdr {
  Item type;
  U8 len;
};

/// Writes an item at `out` and returns where it ends.
std::span<U8>::iterator putItem(std::span<U8>::iterator out, Item type, Fenna::ByteView value) {
  *out++ = U8(type);
  *out++ = U8(value.size());
  return std::ranges::copy(value, out).out;
}

/// The option's parts as they stand in it. The names are made once all items are read.
struct Parts {
  std::string_view intfName;
  std::string_view vrfName;
  TunnelEndpoint endpoint;
};

bool readItem(Parts& parts, Item type, Fenna::ByteView value) {
  switch (type) {
    case Item::intfName: parts.intfName = Fenna::textOf(value); return true;
    case Item::vrfName:
      parts.vrfName = Fenna::textOf(value);
      return L3::VrfName::fits(parts.vrfName);
    case Item::endpointIp:
      if (value.size() == Pelko::IpAddr::kBytes) parts.endpoint.ip = Pelko::IpAddr::from(value);
      if (value.size() == Pelko::Ip6Addr::kBytes) parts.endpoint.ip = Pelko::Ip6Addr::from(value);
      return !parts.endpoint.ip.empty();
    case Item::endpointMac:
      parts.endpoint.mac = Pelko::EthAddr::from(value);
      return value.size() == Pelko::EthAddr::kBytes;
  }
  return false;
}

}  // namespace

void Dhcp6InterfaceId::appendTo(Pelko::Pkt& pkt, Format format) const {
  const Fenna::ByteView intfName = Fenna::bytesOf(intfId.stringValue());
  const Fenna::ByteView vrfName = Fenna::bytesOf(vrf.stringValue());
  if (format == Format::names) {
    const std::array length{U8(vrfName.size())};
    return appendDhcp6Option(pkt, Dhcp6OptType::interfaceId, {length, vrfName, intfName});
  }

  const std::size_t endpointBytes =
      endpoint ? 2 * sizeof(ItemHdr) + endpoint.ip.bytes().size() + Pelko::EthAddr::kBytes : 0;
  const std::size_t length = 2 * sizeof(ItemHdr) + intfName.size() + vrfName.size() + endpointBytes;
  // Grown once, and written in place.
  const std::span<U8> option = pkt.newSharedTailData(sizeof(Dhcp6OptionHdr) + length);
  *Pelko::viewAt<Dhcp6OptionHdr>(option) = {.optType = U16(Dhcp6OptType::interfaceId),
                                            .len = U16(length)};
  auto out = putItem(option.begin() + sizeof(Dhcp6OptionHdr), Item::intfName, intfName);
  out = putItem(out, Item::vrfName, vrfName);
  if (endpoint) {
    out = putItem(out, Item::endpointIp, endpoint.ip.bytes());
    putItem(out, Item::endpointMac, endpoint.mac.bytes);
  }
}

std::optional<Dhcp6InterfaceId> Dhcp6InterfaceId::parse(Fenna::ByteView data, Format format) {
  Parts parts;
  if (format == Format::names) {
    if (data.empty() || data[0] >= data.size()) return std::nullopt;
    if (!readItem(parts, Item::vrfName, data.subspan(1, data[0]))) return std::nullopt;
    readItem(parts, Item::intfName, data.subspan(1 + data[0]));
  }

  while (format == Format::items && !data.empty()) {
    const auto* item = Pelko::viewAt<ItemHdr>(data);
    if (!item || sizeof(ItemHdr) + item->len > data.size()) return std::nullopt;
    if (!readItem(parts, item->type, data.subspan(sizeof(ItemHdr), item->len))) return std::nullopt;
    data = data.subspan(sizeof(ItemHdr) + item->len);
  }
  return std::optional<Dhcp6InterfaceId>(std::in_place, Pelko::IntfId(parts.intfName),
                                         L3::VrfName(parts.vrfName), parts.endpoint);
}

}  // namespace DhcpLib
