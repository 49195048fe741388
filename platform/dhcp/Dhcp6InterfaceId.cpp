#include "platform/dhcp/Dhcp6InterfaceId.h"

namespace DhcpLib {
namespace {

enum class Item : U8 { intfName = 1, vrfName = 2, endpointIp = 3, endpointMac = 4 };

struct ItemHdr {
  Item type;
  U8 len;
};

void appendItem(Pelko::Pkt& pkt, Item type, Fenna::ByteView value) {
  pkt.append(std::array{U8(type), U8(value.size())});
  pkt.append(value);
}

bool readItem(Dhcp6InterfaceId& id, Item type, Fenna::ByteView value) {
  switch (type) {
    case Item::intfName: id.intfId = std::string(Fenna::textOf(value)); return true;
    case Item::vrfName: {
      auto vrf = L3::VrfName::parse(Fenna::textOf(value));
      if (vrf) id.vrf = std::move(*vrf);
      return vrf.has_value();
    }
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
  const Fenna::ByteView intfName = Fenna::bytesOf(intfId.stringValue());
  const Fenna::ByteView vrfName = Fenna::bytesOf(vrf.stringValue());
  if (format == Format::names) {
    const std::array length{U8(vrfName.size())};
    return appendDhcp6Option(pkt, Dhcp6OptType::interfaceId, {length, vrfName, intfName});
  }

  const std::size_t offset = pkt.bytes();
  appendDhcp6Option(pkt, Dhcp6OptType::interfaceId, {});
  appendItem(pkt, Item::intfName, intfName);
  appendItem(pkt, Item::vrfName, vrfName);
  if (endpoint) {
    appendItem(pkt, Item::endpointIp, endpoint.ip.bytes());
    appendItem(pkt, Item::endpointMac, endpoint.mac.bytes);
  }
  pkt.at<Dhcp6OptionHdr>(offset)->len = U16(pkt.bytes() - offset - sizeof(Dhcp6OptionHdr));
}

std::optional<Dhcp6InterfaceId> Dhcp6InterfaceId::parse(Fenna::ByteView data, Format format) {
  Dhcp6InterfaceId id;
  if (format == Format::names) {
    if (data.empty() || data[0] >= data.size()) return std::nullopt;
    if (!readItem(id, Item::vrfName, data.subspan(1, data[0]))) return std::nullopt;
    readItem(id, Item::intfName, data.subspan(1 + data[0]));
    return id;
  }

  while (!data.empty()) {
    const auto* item = Pelko::viewAt<ItemHdr>(data);
    if (!item || sizeof(ItemHdr) + item->len > data.size()) return std::nullopt;
    if (!readItem(id, item->type, data.subspan(sizeof(ItemHdr), item->len))) return std::nullopt;
    data = data.subspan(sizeof(ItemHdr) + item->len);
  }
  return id;
}

}  // namespace DhcpLib
