// The options of a DHCPv4 message (RFC 2132), read in place. A `message` starts at its BOOTP header
// and may have any length and content: no read leaves it.
#pragma once

#include "platform/dhcp/DhcpHdr.h"

namespace DhcpLib {

enum class DhcpOption : U8 {
  pad = 0,
  hostName = 12,
  requestedIp = 50,
  overload = 52,
  msgType = 53,
  serverId = 54,
  paramRequestList = 55,
  vendorClassId = 60,
  relayAgentInfo = 82,
  end = 255,
};

/// The value of option 53; `bootp` for a message without it. Packets can hold any other value.
enum class DhcpMsgType : U16 {
  discover = 1,
  offer,
  request,
  decline,
  ack,
  nak,
  release,
  inform,
  bootp = 0x100,
};

inline constexpr std::array<U8, 4> kMagicCookie{99, 130, 83, 99};
inline constexpr std::size_t kOptionsOffset = sizeof(DhcpHdr) + kMagicCookie.size();
/// An option or sub-option starts with its code and its length, a byte each.
inline constexpr std::size_t kOptionHdrBytes = 2;

bool hasMagicCookie(Fenna::ByteView message);

/// Steps through the options field and then, where option 52 says so, `file` and `sname`. An
/// option 52 inside those two is not followed. A message without the cookie has no options.
class OptionWalk {
 public:
  explicit OptionWalk(Fenna::ByteView message);

  /// False at the end, and at an option that runs past its field.
  bool next();
  /// Makes next() read the same place again, after the option there was erased.
  void repeat() { next_ = at_; }

  DhcpOption code() const { return DhcpOption(message_[at_]); }
  Fenna::ByteView value() const {
    return message_.subspan(at_ + kOptionHdrBytes, message_[at_ + 1]);
  }
  /// Where in the message the option starts, and where the field that holds it ends.
  std::size_t offset() const { return at_; }
  std::size_t fieldEnd() const { return fieldEnd_; }

  /// After the walk: whether it broke off.
  bool overrun() const { return overrun_; }
  /// After a whole walk: where the options field has its End, or the message's length without one.
  std::size_t endOffset() const { return endOffset_; }

 private:
  bool nextField();

  Fenna::ByteView message_;
  std::size_t at_ = 0;
  std::size_t next_ = kOptionsOffset;
  std::size_t fieldEnd_;
  std::size_t endOffset_ = 0;
  U8 overload_ = 0;  // The fields still to be walked.
  bool overrun_ = false;
};

/// The value of the first option of that code.
std::optional<Fenna::ByteView> findOption(Fenna::ByteView message, DhcpOption code);

DhcpMsgType getDhcpMsgType(Fenna::ByteView message);
/// "BOOTP", "DHCPDISCOVER" and so on.
std::string_view msgTypeName(DhcpMsgType type);

/// Options 50 and 54; 0.0.0.0 when the option is absent or holds no address.
Pelko::IpAddr getRequestedIpOption(Fenna::ByteView message);
Pelko::IpAddr getServerId(Fenna::ByteView message);

/// Where a whole walk found the options that the relay rewrites, by offset into the message. It
/// holds for those bytes only: whatever moves options must bring it up to date.
struct OptionsLayout {
  /// Whether the walk broke off at an option that runs past its field.
  bool overrun = false;
  /// OptionWalk::endOffset.
  std::size_t endOffset = 0;
  /// How many options 82 there are, where the first starts, and where its field ends.
  std::size_t infoOpts = 0;
  std::size_t infoOptAt = 0;
  std::size_t infoOptFieldEnd = 0;
  /// Where the first option 54 starts; 0 without one.
  std::size_t serverIdAt = 0;

  bool operator==(const OptionsLayout&) const = default;
};

/// What the relay's checks and trace read of a message, found in one walk: the values that
/// getDhcpMsgType, getServerId and getRequestedIpOption give, and the layout for the later steps.
struct OptionsRead {
  DhcpMsgType type = DhcpMsgType::bootp;
  Pelko::IpAddr serverId;
  Pelko::IpAddr requestedIp;
  OptionsLayout layout;
};
OptionsRead readOptions(Fenna::ByteView message);

/// Overwrites option 54 and never adds one. False when the option is there but holds no address.
/// Moves no option, so the layout stays true.
bool setServerId(std::span<U8> message, const OptionsLayout& layout, Pelko::IpAddr address);
bool setServerId(std::span<U8> message, Pelko::IpAddr address);

}  // namespace DhcpLib
