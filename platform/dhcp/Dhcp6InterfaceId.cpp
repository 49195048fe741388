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

bool readItem(Dhcp6InterfaceId& id, Item type, Fenna::ByteView value) {
  switch (type) {
    case Item::intfName: id.intfName = Fenna::textOf(value); return true;
    case Item::vrfName: id.vrfName = Fenna::textOf(value); return L3::VrfName::fits(id.vrfName);
    case Item::endpointIp:
      if (value.size() == Pelko::IpAddr::kBytes) id.endpoint.ip = Pelko::IpAddr::from(value);
      if (value.size() == Pelko::Ip6Addr::kBytes) id.endpoint.ip = Pelko::Ip6Addr::from(value);
      return !id.endpoint.ip.empty();
    case Item::endpointMac:
      id.endpoint.mac = Pelko::EthAddr::from(value);
      return value.size() == Pelko::EthAddr::kBytes;
  }
  return false;
}

}  // namespace

void Dhcp6InterfaceId::appendTo(Pelko::Pkt& pkt, Format format) const {
  const Fenna::ByteView intf = Fenna::bytesOf(intfName);
  const Fenna::ByteView vrf = Fenna::bytesOf(vrfName);
  if (format == Format::names) {
    const std::array length{U8(vrf.size())};
    return appendDhcp6Option(pkt, Dhcp6OptType::interfaceId, {length, vrf, intf});
  }

  const std::size_t endpointBytes =
      endpoint ? 2 * sizeof(ItemHdr) + endpoint.ip.bytes().size() + Pelko::EthAddr::kBytes : 0;
  const std::size_t length = 2 * sizeof(ItemHdr) + intf.size() + vrf.size() + endpointBytes;
  // Grown once, and written in place.
  const std::span<U8> option = pkt.newSharedTailData(sizeof(Dhcp6OptionHdr) + length);
  *Pelko::viewAt<Dhcp6OptionHdr>(option) = {.optType = U16(Dhcp6OptType::interfaceId),
                                            .len = U16(length)};
  auto out = putItem(option.begin() + sizeof(Dhcp6OptionHdr), Item::intfName, intf);
  out = putItem(out, Item::vrfName, vrf);
  if (endpoint) {
    out = putItem(out, Item::endpointIp, endpoint.ip.bytes());
    putItem(out, Item::endpointMac, endpoint.mac.bytes);
  }
}

std::optional<Dhcp6InterfaceId> Dhcp6InterfaceId::parse(Fenna::ByteView data, Format format) {
  Dhcp6InterfaceId id;
  if (format == Format::names) {
    if (data.empty() || data[0] >= data.size()) return std::nullopt;
    if (!readItem(id, Item::vrfName, data.subspan(1, data[0]))) return std::nullopt;
    readItem(id, Item::intfName, data.subspan(1 + data[0]));
  }

  while (format == Format::items && !data.empty()) {
    const auto* item = Pelko::viewAt<ItemHdr>(data);
    if (!item || sizeof(ItemHdr) + item->len > data.size()) return std::nullopt;
    if (!readItem(id, item->type, data.subspan(sizeof(ItemHdr), item->len))) return std::nullopt;
    data = data.subspan(sizeof(ItemHdr) + item->len);
  }
  return id;
}

}  // namespace DhcpLib
