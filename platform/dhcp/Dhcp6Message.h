// Bounded views of DHCPv6 messages and their options (RFC 8415).
//
// A view never reaches outside the bytes that it was given, whatever lengths they claim. Its
// offsets count from the start of those bytes, also in nested messages and options. Growing the
// packet invalidates a view's spans, but not its offsets.
#pragma once

#include <iterator>

#include "platform/dhcp/MessageTypes.h"
#include "platform/net/Headers.h"

namespace DhcpLib {

/// All_DHCP_Relay_Agents_and_Servers, ff02::1:2.
inline constexpr Pelko::Ip6Addr kAllDhcp6RelayAgentsAndServers{
    {{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}}};

/// A Relay-Forward with this hop count is not relayed any further.
inline constexpr U8 kDhcp6HopCountLimit = 32;

/// Packets can hold any other value.
enum class Dhcp6OptType : U16 {
  clientId = 1,
  iaNa = 3,
  iaAddr = 5,
  relayMsg = 9,
  vendorOpts = 17,
  interfaceId = 18,
  iaPd = 25,
  iaPrefix = 26,
  remoteId = 37,
  vss = 68,
  clientLinkLayerAddr = 79,
};

/// The header of every message but a Relay-Forward and a Relay-Reply.
struct Dhcp6HdrBase {
  Dhcp6MsgType msgType;
  std::array<U8, 3> xid;

  U32 transactionId() const { return U32(xid[0]) << 16 | U32(xid[1]) << 8 | xid[2]; }
};

struct Dhcp6RelayHdr {
  Dhcp6MsgType msgType;
  U8 hopCount;
  Pelko::Ip6Addr linkAddr;
  Pelko::Ip6Addr peerAddr;
};

struct Dhcp6OptionHdr {
  Pelko::Be16 optType;
  Pelko::Be16 len;
};

// The fixed parts of options, for Dhcp6Option::body; sub-options follow each.

struct Dhcp6Iana {
  Pelko::Be32 iaid;
  Pelko::Be32 t1;
  Pelko::Be32 t2;
};
using Dhcp6Iapd = Dhcp6Iana;

struct Dhcp6IaAddr {
  Pelko::Ip6Addr address;
  Pelko::Be32 preferredLifetime;
  Pelko::Be32 validLifetime;
};

struct Dhcp6IaPfx {
  Pelko::Be32 preferredLifetime;
  Pelko::Be32 validLifetime;
  U8 prefixLen;
  Pelko::Ip6Addr prefix;
};

/// Vendor-specific information.
struct Dhcp6VSI {
  Pelko::Be32 entno;
};

class Dhcp6Message;
class Dhcp6Options;

/// An option that lies wholly within its container.
class Dhcp6Option {
 public:
  Dhcp6OptType optType() const {
    return Dhcp6OptType(U16(Pelko::viewAt<Dhcp6OptionHdr>(bytes_, offset_)->optType));
  }
  Fenna::ByteView data() const { return bytes_.subspan(dataOffset()); }
  /// Header and data.
  Fenna::ByteView bytes() const { return bytes_.subspan(offset_); }

  std::size_t offset() const { return offset_; }
  std::size_t dataOffset() const { return offset_ + sizeof(Dhcp6OptionHdr); }
  std::size_t endOffset() const { return bytes_.size(); }

  /// The message that the data holds, as a Relay Message's does; none when its header is cut short.
  std::optional<Dhcp6Message> asMessage() const;

  /// Null when the data is too short.
  template <class Body>
  const Body* body() const {
    return Pelko::viewAt<Body>(data());
  }
  /// The options behind the fixed part; none when the data is too short.
  template <class Body>
  Dhcp6Options subOptions() const;

 private:
  friend class Dhcp6Options;
  Dhcp6Option(Fenna::ByteView bytes, std::size_t offset) : bytes_(bytes), offset_(offset) {}

  Fenna::ByteView bytes_;  // Ends with the option.
  std::size_t offset_;
};

/// The options from `offset` to the end of `bytes`. A walk ends before an option that overruns.
class Dhcp6Options {
 public:
  Dhcp6Options(Fenna::ByteView bytes, std::size_t offset) : bytes_(bytes), offset_(offset) {}

  class Walk {
   public:
    Walk(Fenna::ByteView bytes, std::size_t offset) : bytes_(bytes) { moveTo(offset); }
    const Dhcp6Option& operator*() const { return *option_; }
    void operator++() { moveTo(option_->endOffset()); }
    bool operator==(std::default_sentinel_t) const { return !option_; }

   private:
    void moveTo(std::size_t offset);

    Fenna::ByteView bytes_;
    std::optional<Dhcp6Option> option_;
  };
  Walk begin() const { return {bytes_, offset_}; }
  std::default_sentinel_t end() const { return {}; }

  /// The first of that type.
  std::optional<Dhcp6Option> find(Dhcp6OptType type) const;
  /// The first of each type, in one walk.
  template <std::size_t N>
  std::array<std::optional<Dhcp6Option>, N> find(const std::array<Dhcp6OptType, N>& types) const {
    std::array<std::optional<Dhcp6Option>, N> found;
    for (const Dhcp6Option& option : *this) {
      const auto type = std::ranges::find(types, option.optType());
      if (type == types.end()) continue;
      auto& first = found[std::size_t(type - types.begin())];
      if (!first) first = option;
    }
    return found;
  }
  /// Whether the options fill their container exactly. `relayMsg`, where given, gets the first
  /// Relay Message on the way, so that a relay message is checked and opened in one walk.
  bool wellFormed(std::optional<Dhcp6Option>* relayMsg = nullptr) const;

 private:
  Fenna::ByteView bytes_;
  std::size_t offset_;
};

template <class Body>
Dhcp6Options Dhcp6Option::subOptions() const {
  return {bytes_, dataOffset() + sizeof(Body)};
}

/// A message whose header is whole.
class Dhcp6Message {
 public:
  /// The message from `offset` to the end of `bytes`; none when its header is cut short.
  static std::optional<Dhcp6Message> parse(Fenna::ByteView bytes, std::size_t offset = 0);

  Dhcp6MsgType msgType() const { return Dhcp6MsgType(bytes_[offset_]); }
  bool isRelayMessage() const {
    return msgType() == Dhcp6MsgType::relayForw || msgType() == Dhcp6MsgType::relayRepl;
  }
  /// Means nothing in a relay message.
  U32 transactionId() const {
    return Pelko::viewAt<Dhcp6HdrBase>(bytes_, offset_)->transactionId();
  }
  Dhcp6Options options() const { return {bytes_, offset_ + headerBytes()}; }
  /// The header of a relay message; null for any other.
  const Dhcp6RelayHdr* relayHeader() const {
    return isRelayMessage() ? Pelko::viewAt<Dhcp6RelayHdr>(bytes_, offset_) : nullptr;
  }

  std::size_t offset() const { return offset_; }
  std::size_t endOffset() const { return bytes_.size(); }

  /// What a relay message carries in its Relay Message option.
  std::optional<Dhcp6Message> relayed() const;
  /// What is left when all envelopes of that type are taken off; none when one is empty.
  std::optional<Dhcp6Message> innermost(Dhcp6MsgType envelope) const;

  /// Whether this message, and each one within it, is whole, and no more relay messages are nested
  /// than the hop count allows. The insides of other options, and of a message of unknown type
  /// (RFC 7283), are not examined.
  bool wellFormed() const;

 private:
  Dhcp6Message(Fenna::ByteView bytes, std::size_t offset) : bytes_(bytes), offset_(offset) {}
  std::size_t headerBytes() const {
    return isRelayMessage() ? sizeof(Dhcp6RelayHdr) : sizeof(Dhcp6HdrBase);
  }

  Fenna::ByteView bytes_;  // Ends with the message.
  std::size_t offset_;
};

/// 0, which is no type, when there are no bytes.
inline Dhcp6MsgType dhcp6MsgTypeOf(Fenna::ByteView message) {
  return Dhcp6MsgType(message.empty() ? 0 : message[0]);
}

/// Whether messages of the type travel towards the servers: all but Advertise, Reply, Reconfigure
/// and Relay-Reply.
bool isDhcp6Request(Dhcp6MsgType type);

/// Appends an option whose data is the pieces, which must not point into the packet.
void appendDhcp6Option(Pelko::Pkt& pkt, Dhcp6OptType type,
                       std::initializer_list<Fenna::ByteView> pieces);

}  // namespace DhcpLib
