#include "DhcpRelay/snooping/PamManager.h"

#include <linux/bpf_common.h>

namespace Bridging::DhcpSnooping {
namespace {

// Classic BPF. Offsets count from the start of the frame, and jumps from the next instruction.
constexpr U16 kLoad8 = BPF_LD | BPF_B | BPF_ABS;
constexpr U16 kLoad16 = BPF_LD | BPF_H | BPF_ABS;
constexpr U16 kLoad16BehindX = BPF_LD | BPF_H | BPF_IND;
constexpr U16 kIpHeaderBytesToX = BPF_LDX | BPF_B | BPF_MSH;
constexpr U16 kIfEqual = BPF_JMP | BPF_JEQ | BPF_K;
constexpr U16 kIfAnyBit = BPF_JMP | BPF_JSET | BPF_K;
constexpr U16 kKeepBytes = BPF_RET | BPF_K;

}  // namespace

// clang-format off
Pelko::SockFilterProgram dhcpv4CaptureFilter() {
  return {
      {kLoad16,            0,  0, 12},      //  0: Ethernet type
      {kIfEqual,           0,  7, 0x0800},  //     not IPv4: 9
      {kLoad8,             0,  0, 23},      //     protocol
      {kIfEqual,           0, 19, 17},      //     not UDP: 23
      {kLoad16,            0,  0, 20},      //     fragment offset
      {kIfAnyBit,         17,  0, 0x1fff},  //     a later fragment: 23
      {kIpHeaderBytesToX,  0,  0, 14},
      {kLoad16BehindX,     0,  0, 16},      //     destination port
      {kIfEqual,          13, 12, 67},      //     22, else 21
      {kIfEqual,           2,  0, 0x8100},  //  9: a tag: 12
      {kIfEqual,           1,  0, 0x88a8},
      {kIfEqual,           0, 11, 0x9100},  //     no tag: 23
      {kLoad16,            0,  0, 16},      // 12: the same, four bytes on
      {kIfEqual,           0,  9, 0x0800},
      {kLoad8,             0,  0, 27},
      {kIfEqual,           0,  7, 17},
      {kLoad16,            0,  0, 24},
      {kIfAnyBit,          5,  0, 0x1fff},
      {kIpHeaderBytesToX,  0,  0, 18},
      {kLoad16BehindX,     0,  0, 20},
      {kIfEqual,           1,  0, 67},
      {kIfEqual,           0,  1, 68},      // 21
      {kKeepBytes,         0,  0, 65535},   // 22: accept
      {kKeepBytes,         0,  0, 0},       // 23: drop
  };
}

Pelko::SockFilterProgram dhcpv6CaptureFilter() {
  return {
      {kLoad16,     0,  0, 12},      //  0: Ethernet type
      {kIfEqual,    0,  4, 0x86dd},  //     not IPv6: 6
      {kLoad8,      0,  0, 20},      //     next header
      {kIfEqual,    0, 13, 17},      //     not UDP: 17
      {kLoad16,     0,  0, 56},      //     destination port
      {kIfEqual,   10,  9, 547},     //     16, else 15
      {kIfEqual,    2,  0, 0x8100},  //  6: a tag: 9
      {kIfEqual,    1,  0, 0x88a8},
      {kIfEqual,    0,  8, 0x9100},  //     no tag: 17
      {kLoad16,     0,  0, 16},      //  9: the same, four bytes on
      {kIfEqual,    0,  6, 0x86dd},
      {kLoad8,      0,  0, 24},
      {kIfEqual,    0,  4, 17},
      {kLoad16,     0,  0, 60},
      {kIfEqual,    1,  0, 547},
      {kIfEqual,    0,  1, 546},     // 15
      {kKeepBytes,  0,  0, 65535},   // 16: accept
      {kKeepBytes,  0,  0, 0},       // 17: drop
  };
}
// clang-format on

PamManager::PamManager(Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager,
                       Pelko::SockFilterProgram filter) {
  ethDevPamManager_.emplace(Interface::EthDevPamManager::Inputs{
      .intfStatusManager = std::move(intfStatusManager),
      .pamDesiredIntfDir = desired_,
      .ethDevPamCollection = pams_,
      .filter = std::move(filter),
      .kernelOnlyInterface = {{kCpuIntf, kCpuDevice}},
  });
}

}  // namespace Bridging::DhcpSnooping
