// The only road for packets between the relay, snooping and VXLAN; one entity for each family.
//
// A consumer reacts to its queue with the record's key. When the key is gone the notification came
// from a take, and is ignored; otherwise the consumer takes the front record and then processes
// it, all inside the producer's enqueue.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/net/Pkt.h"
#include "platform/runtime/Entity.h"

namespace Ip::Helper::DhcpRelay {

struct DhcpPacketInfo {
  /// A DHCPv4 request starts at its IP header; everything else is an Ethernet frame.
  Fenna::Ptr<Pelko::Pkt> packet;
  /// The client's interface.
  Pelko::IntfId intfId;
  /// DHCPv6 snooping has put its own Remote-Id behind the message.
  bool fromSnooping = false;
  bool fromVxlan = false;
  /// The length of the DHCP message as it was received.
  U32 rcvdDhcpLen = 0;
  Pelko::Ip6Addr srcIp6Addr;
  /// Where a DHCPv6 message was sent to, where it came by UDP: for a reply, the source of the
  /// send that it answers.
  Pelko::Ip6Addr dstIp6Addr;
  Pelko::EthAddr srcVtepMac;
  /// The tunnel endpoint that sent the request, and gets the reply.
  Pelko::IpGenAddr srcVtepIp;

  bool operator==(const DhcpPacketInfo&) const = default;
  explicit operator bool() const { return packet || *this != DhcpPacketInfo{}; }
};

/// Records wait only while their consumer does not run; beyond this many the oldest is dropped.
inline constexpr std::size_t kMaxQueuedPackets = 1024;

class DhcpPacketQueues : public Vek::Entity {
  VEK_MEMBER(DhcpPacketQueues, Fenna::String, name);
  VEK_QUEUE(DhcpPacketInfo, relayToSnoopingQueue, kMaxQueuedPackets);
  VEK_QUEUE(DhcpPacketInfo, snoopingToRelayQueue, kMaxQueuedPackets);
  VEK_QUEUE(DhcpPacketInfo, relayToVxlanQueue, kMaxQueuedPackets);
  VEK_QUEUE(DhcpPacketInfo, vxlanToRelayQueue, kMaxQueuedPackets);
};

}  // namespace Ip::Helper::DhcpRelay
