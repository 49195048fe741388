// The socket filter that captures DHCPv6 clients' frames, and leaves all else in the kernel.
#pragma once

#include <linux/bpf_common.h>

#include "platform/net/Network.h"

namespace Ip::Helper::DhcpRelay {

/// Accepts UDP to [ff02::1:2]:547 directly behind the IPv6 header, untagged or with one VLAN tag.
inline Pelko::SockFilterProgram clientFrameFilter() {
  constexpr U16 kByte = BPF_LD | BPF_B | BPF_ABS;
  constexpr U16 kHalf = BPF_LD | BPF_H | BPF_ABS;
  constexpr U16 kWord = BPF_LD | BPF_W | BPF_ABS;
  constexpr U16 kEqual = BPF_JMP | BPF_JEQ | BPF_K;
  constexpr U16 kKeep = BPF_RET | BPF_K;
  // A comparison skips its first count of instructions if it holds, and its second if not.
  // clang-format off
  return {
      {kHalf, 0, 0, 12}, {kEqual, 0, 12, 0x86dd},      // IPv6, or on to the tags
      {kByte, 0, 0, 20}, {kEqual, 0, 29, 17},          // next header
      {kHalf, 0, 0, 56}, {kEqual, 0, 27, 547},         // destination port
      {kWord, 0, 0, 38}, {kEqual, 0, 25, 0xff020000},  // destination address
      {kWord, 0, 0, 42}, {kEqual, 0, 23, 0},
      {kWord, 0, 0, 46}, {kEqual, 0, 21, 0},
      {kWord, 0, 0, 50}, {kEqual, 18, 19, 0x00010002},

      {kEqual, 18, 0, 0x0800},                         // IPv4, the common case
      {kEqual, 2, 0, 0x8100}, {kEqual, 1, 0, 0x88a8}, {kEqual, 0, 15, 0x9100},

      {kHalf, 0, 0, 16}, {kEqual, 0, 13, 0x86dd},      // the same, behind a tag
      {kByte, 0, 0, 24}, {kEqual, 0, 11, 17},
      {kHalf, 0, 0, 60}, {kEqual, 0, 9, 547},
      {kWord, 0, 0, 42}, {kEqual, 0, 7, 0xff020000},
      {kWord, 0, 0, 46}, {kEqual, 0, 5, 0},
      {kWord, 0, 0, 50}, {kEqual, 0, 3, 0},
      {kWord, 0, 0, 54}, {kEqual, 0, 1, 0x00010002},

      {kKeep, 0, 0, 0xffff},
      {kKeep, 0, 0, 0},
  };
  // clang-format on
}

}  // namespace Ip::Helper::DhcpRelay
