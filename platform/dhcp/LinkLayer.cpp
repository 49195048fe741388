#include "platform/dhcp/LinkLayer.h"

namespace DhcpLib {
namespace {

/// Also what a tag holds that only carries a priority.
constexpr U16 kNoTag = 0;

Bridging::VlanIdOrNone classify(U16 tag, const Bridging::SwitchIntfConfig* port) {
  if (!port) return Bridging::VlanId::of(tag);
  if (tag == kNoTag || tag == port->nativeVlan().value()) return port->nativeVlan();
  if (port->switchportMode() != Bridging::SwitchportMode::trunk) return std::nullopt;
  return Bridging::VlanId::of(tag);
}

}  // namespace

std::optional<LinkLayer> parseLinkLayer(Fenna::ByteView frame, const Bridging::Config* config,
                                        const Pelko::IntfId& port, bool throughStack) {
  const auto* eth = Pelko::viewAt<Pelko::EthHdr>(frame);
  if (!eth) return std::nullopt;
  LinkLayer link{
      .dstMac = eth->dst, .srcMac = eth->src, .ethType = eth->ethType, .headerBytes = sizeof *eth};

  U16 tag = kNoTag;
  if (Pelko::isVlanTagType(link.ethType)) {
    const auto* dot1q = Pelko::viewAt<Pelko::Dot1QHdr>(frame, link.headerBytes);
    if (!dot1q) return std::nullopt;
    tag = dot1q->vlan();
    link.tag = tag;
    link.tagType = link.ethType;
    link.ethType = dot1q->ethType;
    link.headerBytes += sizeof *dot1q;
    link.stacked = Pelko::isVlanTagType(link.ethType);
    while (throughStack && Pelko::isVlanTagType(link.ethType)) {
      const auto* inner = Pelko::viewAt<Pelko::Dot1QHdr>(frame, link.headerBytes);
      if (!inner) return std::nullopt;
      link.ethType = inner->ethType;
      link.headerBytes += sizeof *inner;
    }
  }
  link.vlanId = classify(tag, config ? config->switchIntfConfig(port).get() : nullptr);
  return link;
}

}  // namespace DhcpLib
