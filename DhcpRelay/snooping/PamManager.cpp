#include "DhcpRelay/snooping/PamManager.h"

#include <linux/bpf_common.h>

namespace Bridging::DhcpSnooping {
namespace {

// Classic BPF. Offsets count from the start of the frame, and jumps from the next instruction.
constexpr U16 kLoad8 = BPF_LD | BPF_B | BPF_ABS;
constexpr U16 kLoad16 = BPF_LD | BPF_H | BPF_ABS;
constexpr U16 kLoad8BehindX = BPF_LD | BPF_B | BPF_IND;
constexpr U16 kLoad16BehindX = BPF_LD | BPF_H | BPF_IND;
// The word size, the constant source and the addition are code 0.
constexpr U16 kLoadConstant = BPF_LD | BPF_IMM;
constexpr U16 kLoadXConstant = BPF_LDX | BPF_IMM;
constexpr U16 kLoadXFromScratch = BPF_LDX | BPF_W | BPF_MEM;
constexpr U16 kStoreToScratch = BPF_ST;
constexpr U16 kIpHeaderBytesToX = BPF_LDX | BPF_B | BPF_MSH;
constexpr U16 kAdd = BPF_ALU | BPF_ADD;
constexpr U16 kAddX = BPF_ALU | BPF_X;
constexpr U16 kShiftLeft = BPF_ALU | BPF_LSH | BPF_K;
constexpr U16 kJump = BPF_JMP | BPF_JA;
constexpr U16 kIfEqual = BPF_JMP | BPF_JEQ | BPF_K;
constexpr U16 kIfAnyBit = BPF_JMP | BPF_JSET | BPF_K;
constexpr U16 kKeepBytes = BPF_RET | BPF_K;

// The largest frame that a link here carries: an IP packet of 65,535 bytes behind an Ethernet
// header and two tags. A frame cut shorter would fail to parse, and count only as unparsable.
constexpr U32 kWholeFrame = 0xffff + 14 + 8;

constexpr U32 kEthHdrBytes = 14;
constexpr U32 kTagBytes = 4;
constexpr U32 kIp6HdrBytes = 40;

// RFC 8200, section 4: the headers that may stand between the IPv6 header and UDP.
enum Ip6NextHeader : U32 {
  kHopByHop = 0,
  kRouting = 43,
  kFragment = 44,
  kAuthentication = 51,
  kDestinationOptions = 60,
  kUdp = 17,
};
// Longer chains are kept, for the parser to count: the bridges' trap follows any length.
constexpr int kMostExtensionHeaders = 8;

/// Appends a test of the header whose type is in A and that starts at X: UDP to port 547 or 546
/// keeps the frame, an extension header leads on to the next step (with the next type in A and
/// its start in X), and anything else drops the frame, as does a later fragment.
void addHeaderStep(Pelko::SockFilterProgram& program) {
  // clang-format off
  program.insert(program.end(), {
      {kIfEqual,          21,  0, kUdp},                //  0: 22
      {kIfEqual,          12,  0, kFragment},           //     14
      {kIfEqual,           7,  0, kAuthentication},     //     10
      {kIfEqual,           2,  0, kHopByHop},           //     6
      {kIfEqual,           1,  0, kRouting},            //     6
      {kIfEqual,           0, 20, kDestinationOptions}, //     none of them: 26
      {kLoad8BehindX,      0,  0, 1},                   //  6: (length + 1) * 8
      {kAdd,               0,  0, 1},
      {kShiftLeft,         0,  0, 3},
      {kJump,              0,  0, 7},                   //     17
      {kLoad8BehindX,      0,  0, 1},                   // 10: (length + 2) * 4
      {kAdd,               0,  0, 2},
      {kShiftLeft,         0,  0, 2},
      {kJump,              0,  0, 3},                   //     17
      {kLoad16BehindX,     0,  0, 2},                   // 14: fragment offset
      {kIfAnyBit,         10,  0, 0xfff8},              //     a later fragment: 26
      {kLoadConstant,      0,  0, 8},
      {kAddX,              0,  0, 0},                   // 17: where the next header starts
      {kStoreToScratch,    0,  0, 0},
      {kLoad8BehindX,      0,  0, 0},                   //     and its type
      {kLoadXFromScratch,  0,  0, 0},
      {kJump,              0,  0, 5},                   //     the next step
      {kLoad16BehindX,     0,  0, 2},                   // 22: destination port
      {kIfEqual,           1,  0, 547},
      {kIfEqual,           0,  1, 546},
      {kKeepBytes,         0,  0, kWholeFrame},
      {kKeepBytes,         0,  0, 0},                   // 26: drop
  });
  // clang-format on
}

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
      {kKeepBytes,         0,  0, kWholeFrame},  // 22: accept
      {kKeepBytes,         0,  0, 0},       // 23: drop
  };
}

// Behind the IPv6 header, the extension headers are followed to UDP. Behind a second tag, where
// the bridges' trap does not look further, an extension header keeps the frame.
Pelko::SockFilterProgram dhcpv6CaptureFilter() {
  constexpr U32 kTagged = kEthHdrBytes + kTagBytes;
  Pelko::SockFilterProgram program = {
      {kLoad16,         0,  0, 12},                         //  0: Ethernet type
      {kIfEqual,        0,  3, 0x86dd},                     //     not IPv6: 5
      {kLoad8,          0,  0, kEthHdrBytes + 6},           //     next header
      {kLoadXConstant,  0,  0, kEthHdrBytes + kIp6HdrBytes},
      {kJump,           0,  0, 17},                         //     22
      {kIfEqual,        2,  0, 0x8100},                     //  5: a tag: 8
      {kIfEqual,        1,  0, 0x88a8},
      {kIfEqual,        0, 13, 0x9100},                     //     no tag: 21
      {kLoad16,         0,  0, kTagged - 2},                //  8: the same, four bytes on
      {kIfEqual,        0, 11, 0x86dd},
      {kLoad8,          0,  0, kTagged + 6},
      {kIfEqual,        8,  0, kHopByHop},                  //     20
      {kIfEqual,        7,  0, kRouting},
      {kIfEqual,        6,  0, kFragment},
      {kIfEqual,        5,  0, kAuthentication},
      {kIfEqual,        4,  0, kDestinationOptions},
      {kIfEqual,        0,  4, kUdp},                       //     not UDP: 21
      {kLoad16,         0,  0, kTagged + kIp6HdrBytes + 2}, //     destination port
      {kIfEqual,        1,  0, 547},
      {kIfEqual,        0,  1, 546},                        //     20, else 21
      {kKeepBytes,      0,  0, kWholeFrame},                // 20: keep
      {kKeepBytes,      0,  0, 0},                          // 21: drop
  };
  for (int step = 0; step < kMostExtensionHeaders; ++step) addHeaderStep(program);
  program.push_back({kKeepBytes, 0, 0, kWholeFrame});
  return program;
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
