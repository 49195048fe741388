#include "platform/dhcp/DhcpOptions.h"

#include <bit>
#include <cstddef>

namespace DhcpLib {
namespace {

constexpr U8 kOverloadFile = 1;
constexpr U8 kOverloadSname = 2;

Pelko::IpAddr addressOption(Fenna::ByteView message, DhcpOption code) {
  const auto value = findOption(message, code);
  if (!value || value->size() != Pelko::IpAddr::kBytes) return {};
  return Pelko::IpAddr::from(*value);
}

}  // namespace

bool hasMagicCookie(Fenna::ByteView message) {
  const auto* cookie = Pelko::viewAt<std::array<U8, 4>>(message, sizeof(DhcpHdr));
  // Compared as one word: every walk of the options asks.
  return cookie && std::bit_cast<U32>(*cookie) == std::bit_cast<U32>(kMagicCookie);
}

OptionWalk::OptionWalk(Fenna::ByteView message)
    : message_(message), fieldEnd_(hasMagicCookie(message) ? message.size() : 0) {}

bool OptionWalk::next() {
  // Every index below is short of fieldEnd_, which never passes the message's end.
  const U8* bytes = message_.data();
  do {
    while (next_ < fieldEnd_ && bytes[next_] == U8(DhcpOption::pad)) ++next_;
    if (next_ >= fieldEnd_ || bytes[next_] == U8(DhcpOption::end)) continue;

    const std::size_t room = fieldEnd_ - next_;
    overrun_ = room < kOptionHdrBytes || room - kOptionHdrBytes < bytes[next_ + 1];
    if (overrun_) return false;
    at_ = next_;
    const U8 length = bytes[at_ + 1];
    next_ += kOptionHdrBytes + length;
    if (bytes[at_] == U8(DhcpOption::overload) && length == 1 && at_ >= kOptionsOffset) {
      overload_ = bytes[at_ + kOptionHdrBytes];
    }
    return true;
  } while (nextField());
  return false;
}

bool OptionWalk::nextField() {
  if (next_ >= kOptionsOffset) endOffset_ = next_;
  if (overload_ & kOverloadFile) {
    overload_ &= kOverloadSname;
    next_ = offsetof(DhcpHdr, file);
    fieldEnd_ = next_ + sizeof(DhcpHdr::file);
    return true;
  }
  if (overload_ & kOverloadSname) {
    overload_ = 0;
    next_ = offsetof(DhcpHdr, sname);
    fieldEnd_ = next_ + sizeof(DhcpHdr::sname);
    return true;
  }
  return false;
}

std::optional<Fenna::ByteView> findOption(Fenna::ByteView message, DhcpOption code) {
  for (OptionWalk walk(message); walk.next();) {
    if (walk.code() == code) return walk.value();
  }
  return std::nullopt;
}

DhcpMsgType getDhcpMsgType(Fenna::ByteView message) {
  const auto value = findOption(message, DhcpOption::msgType);
  return value && !value->empty() ? DhcpMsgType(value->front()) : DhcpMsgType::bootp;
}

std::string_view msgTypeName(DhcpMsgType type) {
  switch (type) {
    case DhcpMsgType::discover: return "DHCPDISCOVER";
    case DhcpMsgType::offer: return "DHCPOFFER";
    case DhcpMsgType::request: return "DHCPREQUEST";
    case DhcpMsgType::decline: return "DHCPDECLINE";
    case DhcpMsgType::ack: return "DHCPACK";
    case DhcpMsgType::nak: return "DHCPNAK";
    case DhcpMsgType::release: return "DHCPRELEASE";
    case DhcpMsgType::inform: return "DHCPINFORM";
    case DhcpMsgType::bootp: return "BOOTP";
  }
  return "UNKNOWN";
}

Pelko::IpAddr getRequestedIpOption(Fenna::ByteView message) {
  return addressOption(message, DhcpOption::requestedIp);
}

Pelko::IpAddr getServerId(Fenna::ByteView message) {
  return addressOption(message, DhcpOption::serverId);
}

OptionsRead readOptions(Fenna::ByteView message) {
  OptionsRead read;
  OptionsLayout& layout = read.layout;
  // The first option of each code counts, as for findOption.
  bool type = false, requestedIp = false;
  const auto address = [](Fenna::ByteView value) {
    return value.size() == Pelko::IpAddr::kBytes ? Pelko::IpAddr::from(value) : Pelko::IpAddr();
  };
  OptionWalk walk(message);
  while (walk.next()) {
    const Fenna::ByteView value = walk.value();
    switch (walk.code()) {
      case DhcpOption::msgType:
        if (!std::exchange(type, true) && !value.empty()) read.type = DhcpMsgType(value.front());
        break;
      case DhcpOption::serverId:
        if (layout.serverIdAt == 0) {
          layout.serverIdAt = walk.offset();
          read.serverId = address(value);
        }
        break;
      case DhcpOption::requestedIp:
        if (!std::exchange(requestedIp, true)) read.requestedIp = address(value);
        break;
      case DhcpOption::relayAgentInfo:
        if (layout.infoOpts++ == 0) {
          layout.infoOptAt = walk.offset();
          layout.infoOptFieldEnd = walk.fieldEnd();
        }
        break;
      default: break;
    }
  }
  layout.overrun = walk.overrun();
  layout.endOffset = walk.endOffset();
  return read;
}

bool setServerId(std::span<U8> message, const OptionsLayout& layout, Pelko::IpAddr address) {
  if (layout.serverIdAt == 0) return true;
  if (message[layout.serverIdAt + 1] != Pelko::IpAddr::kBytes) return false;
  std::ranges::copy(address.bytes, message.begin() + layout.serverIdAt + kOptionHdrBytes);
  return true;
}

bool setServerId(std::span<U8> message, Pelko::IpAddr address) {
  return setServerId(message, readOptions(message).layout, address);
}

}  // namespace DhcpLib
