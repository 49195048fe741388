#include "platform/dhcp/Dhcp6RemoteId.h"

#include <charconv>

#include "platform/dhcp/Dhcp6Duid.h"

namespace DhcpLib {
namespace {

struct SwitchPart {
  Pelko::Be32 entno;
  Pelko::Be16 duidType = kDuidLl;
  Pelko::Be16 hardwareType = kHardwareTypeEthernet;
  Pelko::EthAddr mac;
};

constexpr U8 kPortAndVlanSubOption = 1;

struct PortPart {
  Pelko::Be<U64> interfaceId;
  U8 subOptType = kPortAndVlanSubOption;
  /// 255 for a longer text too: the text always runs to the option's end.
  U8 subOptLen;
};

constexpr std::size_t kTextOffset = sizeof(SwitchPart) + sizeof(PortPart);
static_assert(kTextOffset == 24);

template <class Part>
Fenna::ByteView bytesOf(const Part& part) {
  return {reinterpret_cast<const U8*>(&part), sizeof part};
}

}  // namespace

Dhcp6RemoteId Dhcp6RemoteId::parse(Fenna::ByteView data) {
  Dhcp6RemoteId id;
  if (const auto* entno = Pelko::viewAt<Pelko::Be32>(data)) id.entno = *entno;
  if (const auto* part = Pelko::viewAt<SwitchPart>(data)) id.mac = part->mac;
  const auto* portPart = Pelko::viewAt<PortPart>(data, sizeof(SwitchPart));
  if (!portPart || portPart->subOptType != kPortAndVlanSubOption) return id;

  const std::string_view text = Fenna::textOf(data.subspan(kTextOffset));
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return id;
  U32 number = 0;
  if (std::from_chars(text.begin() + colon + 1, text.end(), number).ptr != text.end()) return id;
  id.vlan = Bridging::VlanId::of(number);
  if (id.vlan) id.port = std::string(text.substr(0, colon));
  return id;
}

void appendRemoteId(Pelko::Pkt& pkt, U32 entno, const Pelko::EthAddr& mac,
                    Fenna::ByteView interfacePart) {
  const SwitchPart switchPart{.entno = entno, .mac = mac};
  appendDhcp6Option(pkt, Dhcp6OptType::remoteId, {bytesOf(switchPart), interfacePart});
}

void appendPortRemoteId(Pelko::Pkt& pkt, U32 entno, const Pelko::EthAddr& mac,
                        std::string_view portAndVlan) {
  const SwitchPart switchPart{.entno = entno, .mac = mac};
  const PortPart portPart{.subOptLen = U8(std::min<std::size_t>(portAndVlan.size(), 0xff))};
  appendDhcp6Option(pkt, Dhcp6OptType::remoteId,
                    {bytesOf(switchPart), bytesOf(portPart), Fenna::bytesOf(portAndVlan)});
}

U64 interfaceIdOf(const Pelko::IntfId& intf) {
  U64 hash = 0xcbf29ce484222325;  // FNV-1a.
  for (const U8 byte : Fenna::bytesOf(intf.stringValue())) hash = (hash ^ byte) * 0x100000001b3;
  return hash;
}

}  // namespace DhcpLib
