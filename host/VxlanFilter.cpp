/*
 * Builds a classic BPF program that loads one header field after another and compares it. The
 * steps name their jump targets, which assemble() turns into relative distances. Register X
 * carries the header lengths that vary, so the same offsets serve both outer families and tagged
 * or untagged inner frames. A load beyond the packet's end rejects it.
 */
#include "host/VxlanFilter.h"

#include <linux/filter.h>
#include <linux/if_packet.h>

#include "platform/dhcp/MessageTypes.h"
#include "platform/net/VxlanHdr.h"

namespace Host {
namespace {

using namespace Pelko;

constexpr U32 kEthType = offsetof(EthHdr, ethType);
constexpr U32 kIp = sizeof(EthHdr);
constexpr U32 kDstPort = offsetof(UdpHdr, dstPort);
// The more-fragments flag and the fragment offset; don't-fragment, 0x4000, is left out and does
// not matter.
constexpr U32 kFragmentBits = 0x3fff;

// These count from register X: the length of the outer IP header, plus that of the inner tags.
constexpr U32 kOuterUdp = kIp;
constexpr U32 kInner = kOuterUdp + sizeof(UdpHdr) + sizeof(VxlanHdr);

constexpr U16 kByte = BPF_LD | BPF_B | BPF_ABS;
constexpr U16 kWord = BPF_LD | BPF_H | BPF_ABS;
constexpr U16 kByteAtX = BPF_LD | BPF_B | BPF_IND;
constexpr U16 kWordAtX = BPF_LD | BPF_H | BPF_IND;
constexpr U16 kEquals = BPF_JMP | BPF_JEQ | BPF_K;

enum Label : U8 { next, outerIp6, outerUdp, innerType, innerIp6, pass, drop };

struct Step {
  U16 code;
  U32 operand = 0;
  Label ifTrue = next;
  Label ifFalse = next;
  Label label = next;
};

// A jump counts from the instruction after it, so a target must lie further down. The outer IPv4
// test is step 3, counting from 0, and outerIp6 is step 9: the distance is 9 - 4 = 5.
SockFilterProgram assemble(std::span<const Step> steps) {
  SockFilterProgram program;
  for (const Step& step : steps) {
    const auto rest = steps.subspan(program.size() + 1);
    const auto distance = [&](Label target) {
      return U8(target == next ? 0 : std::ranges::find(rest, target, &Step::label) - rest.begin());
    };
    program.push_back({step.code, distance(step.ifTrue), distance(step.ifFalse), step.operand});
  }
  return program;
}

}  // namespace

SockFilterProgram vxlanDhcpFilter(Port udpPort) {
  // X becomes the outer IPv4 header's real length, or 40 for IPv6, where UDP must follow the fixed
  // header directly.
  std::vector<Step> steps{
      {kByte, U32(SKF_AD_OFF + SKF_AD_PKTTYPE)},
      {kEquals, PACKET_OTHERHOST, drop},
      {kWord, kEthType},
      {kEquals, kEthTypeIp, next, outerIp6},
      {kByte, kIp + offsetof(IpHdr, protocol)},
      {kEquals, kIpProtoUdp, next, drop},
      {BPF_LDX | BPF_B | BPF_MSH, kIp},
      {kWord, kIp + offsetof(IpHdr, fragment)},
      {BPF_JMP | BPF_JSET | BPF_K, kFragmentBits, drop, outerUdp},

      {kEquals, kEthTypeIp6, next, drop, outerIp6},
      {kByte, kIp + offsetof(Ip6Hdr, nextHeader)},
      {kEquals, kIpProtoUdp, next, drop},
      {BPF_LDX | BPF_IMM, sizeof(Ip6Hdr)},

      {.code = kWordAtX, .operand = kOuterUdp + kDstPort, .label = outerUdp},
      {kEquals, udpPort, next, drop},
      {kWordAtX, kInner + kEthType},
  };
  // The addition goes through the accumulator and overwrites the type there, so it is loaded
  // again, now 4 bytes further on.
  const std::vector<Step> skipTag{
      {kEquals, kEthTypeDot1Q, next, innerType},
      {BPF_MISC | BPF_TXA},
      {BPF_ALU | BPF_ADD | BPF_K, sizeof(Dot1QHdr)},  // NOLINT(misc-redundant-expression)
      {BPF_MISC | BPF_TAX},
      {kWordAtX, kInner + kEthType},
  };
  const std::vector<Step> inner{
      {kEquals, kEthTypeIp, next, innerIp6, innerType},
      {kByteAtX, kInner + kIp + offsetof(IpHdr, protocol)},
      {kEquals, kIpProtoUdp, next, drop},
      {kWordAtX, kInner + kIp + sizeof(IpHdr) + kDstPort},
      {kEquals, DhcpLib::kBootpServerPort, pass},
      {kEquals, DhcpLib::kBootpClientPort, pass, drop},

      {kEquals, kEthTypeIp6, next, drop, innerIp6},
      {kByteAtX, kInner + kIp + offsetof(Ip6Hdr, nextHeader)},
      {kEquals, kIpProtoUdp, next, drop},
      {kWordAtX, kInner + kIp + sizeof(Ip6Hdr) + kDstPort},
      {kEquals, DhcpLib::kDhcp6ServerPort, pass},
      {kEquals, DhcpLib::kDhcp6ClientPort, pass, drop},

      {.code = BPF_RET | BPF_K, .operand = ~0U, .label = pass},
      {.code = BPF_RET | BPF_K, .operand = 0, .label = drop},
  };
  // Two copies skip two tags. After a third, the type matches neither family and the frame is
  // dropped.
  for (const auto* part : {&skipTag, &skipTag, &inner}) {
    std::ranges::copy(*part, std::back_inserter(steps));
  }
  return assemble(steps);
}

}  // namespace Host
