/*
 * Edits a server's DHCPv6 message within its packet, so that the CableLabs vendor option lists the
 * interface's own cores. The entry point walks down through nested Relay-Replies and notes the
 * offset of each option header that encloses the innermost message. It then builds either a bare
 * sub-option or a whole vendor option, and replace() splices that in and corrects the noted
 * lengths.
 */
#include "DhcpRelay/v6/CcapCores.h"

#include "platform/dhcp/Dhcp6Message.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using namespace DhcpLib;

constexpr U32 kCableLabsEnterprise = 4491;
// Vendor sub-options are framed like options.
constexpr auto kCcapCoresSubOption = Dhcp6OptType{61};
// The length field of UDP has 16 bits and counts its own 8-byte header, which leaves 65527 bytes.
constexpr std::size_t kMaxMessageBytes = 0xffff - sizeof(Pelko::UdpHdr);

/// Bytes of the packet that are to be replaced.
struct Splice {
  // With `begin` equal to `end` nothing is removed, and the splice is an insertion.
  std::size_t begin;
  std::size_t end;
  /// The offsets of the options that contain them, whose lengths change with them.
  std::vector<std::size_t> enclosing;
};

// Options of other vendors have the same type, so the enterprise number decides; the first match
// wins.
std::optional<Dhcp6Option> findCableLabsOption(const Dhcp6Message& message) {
  for (const Dhcp6Option& option : message.options()) {
    const auto* vsi = option.body<Dhcp6VSI>();
    if (option.optType() == Dhcp6OptType::vendorOpts && vsi && vsi->entno == kCableLabsEnterprise) {
      return option;
    }
  }
  return std::nullopt;
}

// The body is the addresses end to end, 16 bytes each: two cores give 32 bytes.
Fenna::Ptr<Pelko::Pkt> ccapSubOpt(const IntfConfig& intfConfig) {
  Fenna::Bytes cores;
  for (const Pelko::Ip6Addr& core : intfConfig.ccapCores().keys()) {
    cores.insert(cores.end(), core.bytes.begin(), core.bytes.end());
  }
  auto subOption = Fenna::make<Pelko::Pkt>();
  appendDhcp6Option(*subOption, kCcapCoresSubOption, {cores});
  return subOption;
}

Fenna::Ptr<Pelko::Pkt> cableLabsOption(const Pelko::Pkt& subOption) {
  auto option = Fenna::make<Pelko::Pkt>();
  appendDhcp6Option(*option, Dhcp6OptType::vendorOpts,
                    {Pelko::Be32(kCableLabsEnterprise).bytes(), subOption.data()});
  return option;
}

/// Returns by how much the packet grew.
int replace(Pelko::Pkt& pkt, const Splice& splice, Fenna::ByteView with) {
  // Example: putting 36 bytes over 100 to 120 of a 200-byte packet leaves a tail of 80, a length
  // of 216 and a change of 16.
  const std::size_t tail = pkt.bytes() - splice.end;
  const std::size_t length = splice.begin + with.size() + tail;
  // Refused before anything is touched, so the packet stays whole. A replacement of equal size
  // returns 0 as well.
  if (length > kMaxMessageBytes) return 0;

  const int change = int(length) - int(pkt.bytes());
  // Growth must come before the move, which needs the room, and before the data pointer is taken.
  // A shrinking packet is cut only after its tail has moved forward.
  if (change > 0) pkt.newSharedTailData(change);
  U8* bytes = pkt.data().data();
  // The tail moves first, or longer new bytes would overwrite its start. Both ranges may overlap,
  // hence memmove.
  std::memmove(bytes + splice.begin + with.size(), bytes + splice.end, tail);
  std::ranges::copy(with, bytes + splice.begin);
  pkt.truncate(length);
  // These headers lie in front of the splice, so their offsets still hold after the move.
  for (const std::size_t offset : splice.enclosing) {
    Pelko::Be16& len = pkt.at<Dhcp6OptionHdr>(offset)->len;
    len = U16(len + change);
  }
  return change;
}

}  // namespace

void searchAndSetCcapCoresInPkt(Pelko::Pkt& pkt, const IntfConfig& intfConfig) {
  TRACE_ENTRY(" for intf: {}", intfConfig.intfId());
  std::vector<std::size_t> enclosing;
  auto message = Dhcp6Message::parse(pkt.data());
  while (message && message->msgType() == Dhcp6MsgType::relayRepl) {
    message = message->relayed();
    // The header of the relay-message option sits just before the message it carries. If that
    // option comes first, behind the 34 fixed bytes of a Relay-Reply, the message starts at 38 and
    // the header at 34.
    if (message) enclosing.push_back(message->offset() - sizeof(Dhcp6OptionHdr));
  }
  if (!message) {
    TRACE(1, "   received 'relay-reply' doesn't contain a 'relay-message' option.");
    return;
  }
  const Dhcp6MsgType type = message->msgType();
  if (type != Dhcp6MsgType::advertise && type != Dhcp6MsgType::reply) return;

  const auto cores = ccapSubOpt(intfConfig);
  const auto vendor = findCableLabsOption(*message);
  // The new option goes behind the last one of the innermost message. It is complete in itself, so
  // only the relay-message options around it need new lengths.
  if (!vendor) {
    const std::size_t end = message->endOffset();
    const int change = replace(pkt, {end, end, enclosing}, cableLabsOption(*cores)->data());
    TRACE(3, "Inserted Opt17 and CCAP cores, with a change in pkt length = {}", change);
    return;
  }

  const Dhcp6Options subOptions = vendor->subOptions<Dhcp6VSI>();
  if (!subOptions.wellFormed()) return;
  // From here on the change lies inside the vendor option, so its length has to follow too.
  enclosing.push_back(vendor->offset());
  const auto old = subOptions.find(kCcapCoresSubOption);
  const std::size_t end = old ? old->endOffset() : vendor->endOffset();
  const int change = replace(pkt, {old ? old->offset() : end, end, enclosing}, cores->data());
  TRACE(3, "{} CCAP cores, with a change in pkt length = {}", old ? "Modified" : "Inserted",
        change);
}

}  // namespace Ip::Helper::DhcpRelay
