#include "platform/dhcp/Dhcp6Message.h"

namespace DhcpLib {

void Dhcp6Options::Walk::moveTo(std::size_t offset) {
  const auto* header = Pelko::viewAt<Dhcp6OptionHdr>(bytes_, offset);
  const std::size_t end = header ? offset + sizeof(Dhcp6OptionHdr) + header->len : 0;
  if (header && end <= bytes_.size()) {
    option_.emplace(Dhcp6Option(bytes_.first(end), offset));
  } else {
    option_.reset();
  }
}

std::optional<Dhcp6Option> Dhcp6Options::find(Dhcp6OptType type) const {
  for (const Dhcp6Option& option : *this) {
    if (option.optType() == type) return option;
  }
  return std::nullopt;
}

bool Dhcp6Options::wellFormed(std::optional<Dhcp6Option>* relayMsg) const {
  // The walk's steps, on the headers alone.
  std::size_t reached = offset_;
  while (const auto* header = Pelko::viewAt<Dhcp6OptionHdr>(bytes_, reached)) {
    const std::size_t end = reached + sizeof(Dhcp6OptionHdr) + header->len;
    if (end > bytes_.size()) return false;
    if (relayMsg && !*relayMsg && U16(header->optType) == U16(Dhcp6OptType::relayMsg)) {
      *relayMsg = Dhcp6Option(bytes_.first(end), reached);
    }
    reached = end;
  }
  return reached == bytes_.size();
}

std::optional<Dhcp6Message> Dhcp6Message::parse(Fenna::ByteView bytes, std::size_t offset) {
  if (offset >= bytes.size()) return std::nullopt;
  const Dhcp6Message message(bytes, offset);
  if (bytes.size() - offset < message.headerBytes()) return std::nullopt;
  return message;
}

std::optional<Dhcp6Message> Dhcp6Option::asMessage() const {
  return Dhcp6Message::parse(bytes_, dataOffset());
}

std::optional<Dhcp6Message> Dhcp6Message::relayed() const {
  const auto option = options().find(Dhcp6OptType::relayMsg);
  return option ? option->asMessage() : std::nullopt;
}

std::optional<Dhcp6Message> Dhcp6Message::innermost(Dhcp6MsgType envelope) const {
  std::optional message = *this;
  while (message && message->msgType() == envelope) message = message->relayed();
  return message;
}

bool Dhcp6Message::wellFormed() const {
  std::optional message = *this;
  for (unsigned hops = 0; message && message->isRelayMessage(); ++hops) {
    if (hops > kDhcp6HopCountLimit) return false;
    std::optional<Dhcp6Option> relayMsg;
    if (!message->options().wellFormed(&relayMsg)) return false;
    if (!relayMsg) return true;
    message = relayMsg->asMessage();
  }
  if (!message) return false;
  const Dhcp6MsgType type = message->msgType();
  const bool known = type >= Dhcp6MsgType::solicit && type <= Dhcp6MsgType::informationRequest;
  return !known || message->options().wellFormed();
}

bool isDhcp6Request(Dhcp6MsgType type) {
  return type != Dhcp6MsgType::advertise && type != Dhcp6MsgType::reply &&
         type != Dhcp6MsgType::reconfigure && type != Dhcp6MsgType::relayRepl;
}

void appendDhcp6Option(Pelko::Pkt& pkt, Dhcp6OptType type,
                       std::initializer_list<Fenna::ByteView> pieces) {
  std::size_t length = 0;
  for (const Fenna::ByteView piece : pieces) length += piece.size();
  pkt.append(Pelko::Be32(U32(type) << 16 | U16(length)).bytes());
  for (const Fenna::ByteView piece : pieces) pkt.append(piece);
}

}  // namespace DhcpLib
