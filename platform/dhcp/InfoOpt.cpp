#include "platform/dhcp/InfoOpt.h"

#include <cstring>

#include "platform/net/Names.h"

namespace DhcpLib {
namespace {

using Fenna::bytesOf, Fenna::ByteView, Fenna::textOf;

enum SubOption : U8 {
  kCircuitId = 1,
  kRemoteId = 2,
  kLinkSelection = 5,
  kVendorSpecific = 9,
  kServerIdOverride = 11,
  kVss = 151,
  kVssControl = 152,
};
enum VendorField : U8 { kIntfName = 1, kTunnelEndpoint = 2 };
enum VssType : U8 { kVssName = 0, kVssDefault = 255 };

struct VendorHdr {
  Pelko::Be32 enterprise;
  U8 length;
};

/// The value of one option. What does not fit is not written, and spoils it.
class Value {
 public:
  void put(ByteView bytes) {
    if (bytes.size() > bytes_.size() - size_) {
      overflow_ = true;
      return;
    }
    // A call, not a loop of bytes: the ids run to dozens of bytes.
    if (!bytes.empty()) std::memcpy(bytes_.data() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void put(U8 byte) { put({&byte, 1}); }
  void put(U8 code, ByteView value) {
    put(code);
    put(U8(value.size()));
    put(value);
  }
  void put(U8 code, const Value& value) {
    put(code);
    putWithLength(value);
  }
  void putWithLength(const Value& value) {
    overflow_ |= value.overflow_;
    put(U8(value.size_));
    put(value.bytes());
  }
  void putUnlessEmpty(U8 code, std::string_view text) {
    if (!text.empty()) put(code, bytesOf(text));
  }

  ByteView bytes() const { return {bytes_.data(), size_}; }
  bool overflow() const { return overflow_; }

 private:
  std::array<U8, 255> bytes_;
  std::size_t size_ = 0;
  bool overflow_ = false;
};

/// Calls `visit(code, value)` for each code, length and value. False on an overrun.
template <class Visit>
bool forEachField(ByteView bytes, Visit visit) {
  while (!bytes.empty()) {
    if (bytes.size() < kOptionHdrBytes || bytes.size() - kOptionHdrBytes < bytes[1]) return false;
    visit(bytes[0], bytes.subspan(kOptionHdrBytes, bytes[1]));
    bytes = bytes.subspan(kOptionHdrBytes + bytes[1]);
  }
  return true;
}

/// The same for the sub-options of every option 82 of a message, given its layout.
template <class Visit>
bool forEachSubOption(ByteView message, const OptionsLayout& layout, Visit visit) {
  if (layout.overrun) return false;
  if (layout.infoOpts == 1) {
    return forEachField(
        message.subspan(layout.infoOptAt + kOptionHdrBytes, message[layout.infoOptAt + 1]), visit);
  }
  if (layout.infoOpts == 0) return true;
  for (OptionWalk walk(message); walk.next();) {
    if (walk.code() == DhcpOption::relayAgentInfo && !forEachField(walk.value(), visit)) {
      return false;
    }
  }
  return true;
}

Pelko::IpGenAddr addressIn(ByteView value) {
  if (value.size() == Pelko::IpAddr::kBytes) return Pelko::IpAddr::from(value);
  if (value.size() == Pelko::Ip6Addr::kBytes) return Pelko::Ip6Addr::from(value);
  return {};
}

bool parseVendorSpecific(ByteView records, InfoOpt& info) {
  const auto takeField = [&](U8 field, ByteView value) {
    if (field == kIntfName) info.vendorIntfName = textOf(value);
    if (field == kTunnelEndpoint) info.tunnelEndpoint = addressIn(value);
  };
  while (!records.empty()) {
    const auto* hdr = Pelko::viewAt<VendorHdr>(records);
    if (!hdr || records.size() - sizeof(VendorHdr) < hdr->length) return false;
    const ByteView fields = records.subspan(sizeof(VendorHdr), hdr->length);
    if (hdr->enterprise == info.enterpriseNumber && !forEachField(fields, takeField)) return false;
    records = records.subspan(sizeof(VendorHdr) + hdr->length);
  }
  return true;
}

const std::string& defaultVrfName() {
  static const L3::VrfName name = L3::VrfName::defaultVrf();
  return name.stringValue();
}

std::string_view vssName(ByteView value) {
  if (value.empty()) return {};
  if (value[0] == kVssDefault) return defaultVrfName();
  return value[0] == kVssName ? textOf(value.subspan(1)) : "";
}

void putVendorSpecific(Value& option, const InfoOpt& info) {
  const bool hasEndpoint = !info.tunnelEndpoint.isZero();
  if (info.vendorIntfName.empty() && !hasEndpoint) return;
  Value fields;
  fields.putUnlessEmpty(kIntfName, info.vendorIntfName);
  if (hasEndpoint) fields.put(kTunnelEndpoint, info.tunnelEndpoint.bytes());

  Value record;
  record.put(Pelko::Be32(info.enterpriseNumber).bytes());
  record.putWithLength(fields);
  option.put(kVendorSpecific, record);
}

void putVss(Value& option, const InfoOpt& info) {
  if (info.vssVrfName.empty()) return;
  const bool isDefault = info.vssVrfName == defaultVrfName();
  Value vss;
  vss.put(isDefault ? kVssDefault : kVssName);
  if (!isDefault) vss.put(bytesOf(info.vssVrfName));
  option.put(kVss, vss);
  if (info.vssControl) option.put(kVssControl, ByteView());
}

/// Whether a sub-option steers the reply or the choice of the subnet. Only ours may do that.
bool isRelaysOwn(U8 code) {
  return code == kLinkSelection || code == kVendorSpecific || code == kServerIdOverride ||
         code == kVss || code == kVssControl;
}

bool isId(U8 code) { return code == kCircuitId || code == kRemoteId; }

/// Takes `size` bytes at `offset` out of their field, which ends at `fieldEnd`: what follows moves
/// up, and zeros fill the field. Returns by how many bytes the options field became shorter.
std::size_t eraseBytes(std::span<U8> message, std::size_t offset, std::size_t size,
                       std::size_t fieldEnd, OptionsLayout& layout) {
  const std::size_t kept = fieldEnd - offset - size;
  U8* bytes = message.data() + offset;
  std::memmove(bytes, bytes + size, kept);
  std::memset(bytes + kept, 0, size);
  if (layout.serverIdAt > offset && layout.serverIdAt < fieldEnd) layout.serverIdAt -= size;
  return offset >= kOptionsOffset ? size : 0;
}

/// The same for the option at `offset`.
std::size_t eraseAt(std::span<U8> message, std::size_t offset, std::size_t fieldEnd,
                    OptionsLayout& layout) {
  return eraseBytes(message, offset, kOptionHdrBytes + message[offset + 1], fieldEnd, layout);
}

/// Takes the relay's own sub-options out of the well-formed option 82 at `offset`, and the option
/// too if they were all it held. Returns whether anything went, and adds to `erased` by how many
/// bytes the options field became shorter.
bool eraseRelaysOwnAt(std::span<U8> message, std::size_t offset, std::size_t fieldEnd,
                      OptionsLayout& layout, std::size_t& erased) {
  bool changed = false;
  for (std::size_t at = offset + kOptionHdrBytes;
       at < offset + kOptionHdrBytes + message[offset + 1];) {
    const std::size_t size = kOptionHdrBytes + message[at + 1];
    if (!isRelaysOwn(message[at])) {
      at += size;
      continue;
    }
    message[offset + 1] = U8(message[offset + 1] - size);
    erased += eraseBytes(message, at, size, fieldEnd, layout);
    changed = true;
  }
  if (changed && message[offset + 1] == 0) erased += eraseAt(message, offset, fieldEnd, layout);
  return changed;
}

/// Takes the options 82 of a message with well-formed options out of them; a single one without
/// walking again. The layout is then true but for the options field's end.
std::size_t eraseInfoOpts(std::span<U8> message, OptionsLayout& layout) {
  std::size_t erased = 0;
  if (layout.infoOpts == 1) {
    erased = eraseAt(message, layout.infoOptAt, layout.infoOptFieldEnd, layout);
  } else if (layout.infoOpts > 1) {
    for (OptionWalk walk(message); walk.next();) {
      if (walk.code() != DhcpOption::relayAgentInfo) continue;
      erased += eraseAt(message, walk.offset(), walk.fieldEnd(), layout);
      walk.repeat();
    }
  }
  layout.infoOpts = layout.infoOptAt = layout.infoOptFieldEnd = 0;
  layout.endOffset -= erased;
  return erased;
}

bool addInfoOpt(Pelko::Pkt& pkt, const InfoOpt& info, OptionsLayout& layout, std::size_t offset) {
  const auto message = pkt.data().subspan(offset);
  if (!hasMagicCookie(message)) return false;

  Value option;
  bool hasIds = false;
  const auto visit = [&](U8 code, ByteView value) {
    if (isId(code) && value.empty()) return;  // It identifies nothing, and counts as absent.
    hasIds |= isId(code);
    if (!isRelaysOwn(code)) option.put(code, value);
  };
  const bool wellFormed = forEachSubOption(message, layout, visit);
  if (!hasIds) {
    option.putUnlessEmpty(kCircuitId, info.circuitId);
    option.putUnlessEmpty(kRemoteId, info.remoteId);
  }
  if (!info.linkSelection.isZero()) option.put(kLinkSelection, info.linkSelection.bytes);
  putVendorSpecific(option, info);
  if (!info.serverIdOverride.isZero()) option.put(kServerIdOverride, info.serverIdOverride.bytes);
  putVss(option, info);
  if (!wellFormed || option.overflow()) return false;

  eraseInfoOpts(message, layout);
  // The option and the End after it take the End's place; zeros follow them to the old length.
  const bool written = !option.bytes().empty();
  const std::size_t at = offset + layout.endOffset;
  const std::size_t tailBytes = (written ? kOptionHdrBytes + option.bytes().size() : 0) + 1;
  if (at + tailBytes > pkt.bytes()) pkt.newSharedTailData(at + tailBytes - pkt.bytes());
  const auto tail = pkt.data().subspan(at);
  U8* end = tail.data();
  if (written) {
    *end++ = U8(DhcpOption::relayAgentInfo);
    *end++ = U8(option.bytes().size());
    std::memcpy(end, option.bytes().data(), option.bytes().size());
    end += option.bytes().size();
    layout.infoOpts = 1;
    layout.infoOptAt = layout.endOffset;
    layout.infoOptFieldEnd = pkt.bytes() - offset;
  }
  layout.endOffset += tailBytes - 1;
  *end++ = U8(DhcpOption::end);
  std::memset(end, 0, tail.data() + tail.size() - end);
  return true;
}

bool removeInfoOpt(Pelko::Pkt& pkt, OptionsLayout& layout, std::size_t offset) {
  const auto message = pkt.data().subspan(offset);
  if (!forEachSubOption(message, layout, [](U8 /*code*/, ByteView /*value*/) {})) return false;
  pkt.delSharedTailData(eraseInfoOpts(message, layout));
  return true;
}

}  // namespace

std::optional<InfoOpt> parseInfoOpt(ByteView message, U32 enterpriseNumber) {
  return parseInfoOpt(message, readOptions(message).layout, enterpriseNumber);
}

std::optional<InfoOpt> parseInfoOpt(ByteView message, const OptionsLayout& layout,
                                    U32 enterpriseNumber) {
  InfoOpt info{.enterpriseNumber = enterpriseNumber};
  bool vendorWellFormed = true;
  const bool wellFormed = forEachSubOption(message, layout, [&](U8 code, ByteView value) {
    if (isId(code) && value.empty()) return;  // As the insertion sees it.
    switch (code) {
      case kCircuitId: info.circuitId = textOf(value); break;
      case kRemoteId: info.remoteId = textOf(value); break;
      case kLinkSelection: info.linkSelection = addressIn(value).v4Addr(); break;
      case kVendorSpecific: vendorWellFormed &= parseVendorSpecific(value, info); break;
      case kServerIdOverride: info.serverIdOverride = addressIn(value).v4Addr(); break;
      case kVss: info.vssVrfName = vssName(value); break;
      case kVssControl: info.vssControl = true; break;
      default: break;
    }
  });
  if (!wellFormed || !vendorWellFormed) return std::nullopt;
  return info;
}

bool preparePacket(Pelko::Pkt& pkt, BootpOption op, const InfoOpt& info, std::size_t offset) {
  if (!pkt.at<DhcpHdr>(offset)) return false;
  OptionsLayout layout = readOptions(pkt.data().subspan(offset)).layout;
  return preparePacket(pkt, op, info, layout, offset);
}

bool preparePacket(Pelko::Pkt& pkt, BootpOption op, const InfoOpt& info, OptionsLayout& layout,
                   std::size_t offset) {
  if (!pkt.at<DhcpHdr>(offset)) return false;
  if (op == BootpOption::bootRequest) return addInfoOpt(pkt, info, layout, offset);
  return op == BootpOption::bootReply && removeInfoOpt(pkt, layout, offset);
}

bool removeRelaysOwnSubOptions(Pelko::Pkt& pkt, OptionsLayout& layout, std::size_t offset) {
  if (!pkt.at<DhcpHdr>(offset)) return false;
  const auto message = pkt.data().subspan(offset);
  if (!forEachSubOption(message, layout, [](U8 /*code*/, ByteView /*value*/) {})) return false;
  if (layout.infoOpts == 0) return true;
  std::size_t erased = 0;
  bool changed = false;
  for (OptionWalk walk(message); walk.next();) {
    if (walk.code() != DhcpOption::relayAgentInfo) continue;
    // Once more at the same place: the option is shorter, or the next one has moved up.
    if (eraseRelaysOwnAt(message, walk.offset(), walk.fieldEnd(), layout, erased)) {
      changed = true;
      walk.repeat();
    }
  }
  pkt.delSharedTailData(erased);
  if (changed) layout = readOptions(pkt.data().subspan(offset)).layout;
  return true;
}

}  // namespace DhcpLib
