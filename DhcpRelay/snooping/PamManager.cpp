#include "DhcpRelay/snooping/PamManager.h"

#include <linux/bpf_common.h>

#include <array>
#include <stdexcept>

#include "platform/dhcp/MessageTypes.h"
#include "platform/net/Headers.h"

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
constexpr std::array<U32, 3> kTagTypes = {0x8100, 0x88a8, 0x9100};

// The bridges' trap looks through this many tags, as they stand on the wire, and takes every frame
// with more. The kernel may have taken the outer one off before a filter looks: each filter looks
// through as many as it sees, and keeps every frame with more.
constexpr U32 kMostTags = 4;

// RFC 8200, section 4: the headers that may stand between the IPv6 header and UDP.
enum Ip6NextHeader : U32 {
  kHopByHop = 0,
  kRouting = 43,
  kFragment = 44,
  kAuthentication = 51,
  kDestinationOptions = 60,
  kUdp = 17,
};
constexpr std::array<U32, 5> kExtensionHeaders = {kHopByHop, kRouting, kFragment, kAuthentication,
                                                  kDestinationOptions};
// Longer chains are kept, for the parser to count: the bridges' trap follows any length.
constexpr int kMostExtensionHeaders = 8;

/// A program whose jumps go forward to labels, which are placed as it is written.
class Assembler {
 public:
  using Label = std::size_t;

  Label label() {
    places_.push_back(kNowhere);
    return places_.size() - 1;
  }
  void place(Label label) { places_[label] = program_.size(); }
  void add(U16 code, U32 operand) { program_.push_back({code, 0, 0, operand}); }
  void add(const Pelko::SockFilterProgram& instructions) {
    program_.insert(program_.end(), instructions.begin(), instructions.end());
  }
  /// A test whose false branch goes on with the next instruction.
  void test(U16 code, U32 operand, Label ifTrue) { test(code, operand, ifTrue, kNext); }
  void test(U16 code, U32 operand, Label ifTrue, Label ifFalse) {
    jumps_.push_back({program_.size(), ifTrue, ifFalse});
    add(code, operand);
  }
  void jump(Label to) { test(kJump, 0, to, kNext); }
  void keep() { add(kKeepBytes, kWholeFrame); }
  void drop() { add(kKeepBytes, 0); }

  Pelko::SockFilterProgram done() && {
    for (const Jump& jump : jumps_) {
      Pelko::SockFilter& instruction = program_[jump.at];
      const auto offset = [&](Label label) {
        if (label == kNext) return std::size_t{0};
        const std::size_t place = places_.at(label);
        if (place == kNowhere || place <= jump.at) throw std::logic_error("a jump goes nowhere");
        return place - jump.at - 1;
      };
      if (instruction.code == kJump) {
        instruction.operand = U32(offset(jump.ifTrue));
        continue;
      }
      const std::size_t ifTrue = offset(jump.ifTrue);
      const std::size_t ifFalse = offset(jump.ifFalse);
      if (ifTrue > 0xff || ifFalse > 0xff) throw std::logic_error("a test jumps too far");
      instruction.jumpIfTrue = U8(ifTrue);
      instruction.jumpIfFalse = U8(ifFalse);
    }
    return std::move(program_);
  }

 private:
  static constexpr Label kNext = ~Label{0};
  static constexpr std::size_t kNowhere = ~std::size_t{0};
  struct Jump {
    std::size_t at;
    Label ifTrue;
    Label ifFalse;
  };
  Pelko::SockFilterProgram program_;
  std::vector<std::size_t> places_;
  std::vector<Jump> jumps_;
};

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

/// Walks the stack of tags, one step for each that a filter sees: `ip` writes the test of a frame
/// of `ipType` whose IP header starts at the offset given, behind the number of tags given. A frame
/// of neither kind is dropped, and one with more tags kept.
template <class Ip>
void walkTags(Assembler& program, U32 ipType, const Ip& ip) {
  for (U32 tags = 0; tags <= kMostTags; ++tags) {
    const Assembler::Label isIp = program.label();
    const Assembler::Label isTag = program.label();
    program.add(kLoad16, kEthHdrBytes - 2 + kTagBytes * tags);
    program.test(kIfEqual, ipType, isIp);
    for (const U32 type : kTagTypes) program.test(kIfEqual, type, isTag);
    program.drop();
    program.place(isIp);
    ip(tags, kEthHdrBytes + kTagBytes * tags);
    program.place(isTag);
  }
  program.keep();
}

/// Ends the test of one frame: the destination port is in A.
void keepPorts(Assembler& program, U16 one, U16 other, Assembler::Label keep,
               Assembler::Label drop) {
  program.test(kIfEqual, one, keep);
  program.test(kIfEqual, other, keep, drop);
  program.place(keep);
  program.keep();
  program.place(drop);
  program.drop();
}

}  // namespace

// Behind no tag that the filter sees, the IPv4 header's length is followed; behind one, where the
// bridges' trap reads fixed offsets, a header with options is kept.
Pelko::SockFilterProgram dhcpv4CaptureFilter() {
  Assembler program;
  walkTags(program, Pelko::kEthTypeIp, [&](U32 tags, U32 at) {
    const Assembler::Label keep = program.label();
    const Assembler::Label drop = program.label();
    const Assembler::Label udp = program.label();
    program.add(kLoad8, at + 9);  // protocol
    program.test(kIfEqual, Pelko::kIpProtoUdp, udp, drop);
    program.place(udp);
    program.add(kLoad16, at + 6);  // fragment offset
    program.test(kIfAnyBit, 0x1fff, drop);
    if (tags == 0) {
      program.add(kIpHeaderBytesToX, at);
      program.add(kLoad16BehindX, at + 2);  // destination port
    } else {
      const Assembler::Label plain = program.label();
      program.add(kLoad8, at);
      program.test(kIfEqual, 0x45, plain, keep);
      program.place(plain);
      program.add(kLoad16, at + 20 + 2);
    }
    keepPorts(program, DhcpLib::kBootpServerPort, DhcpLib::kBootpClientPort, keep, drop);
  });
  return std::move(program).done();
}

// Behind no tag that the filter sees, the extension headers are followed to UDP; behind one, where
// the bridges' trap reads fixed offsets, any extension header keeps the frame.
Pelko::SockFilterProgram dhcpv6CaptureFilter() {
  Assembler program;
  const Assembler::Label walk = program.label();
  walkTags(program, Pelko::kEthTypeIp6, [&](U32 tags, U32 at) {
    program.add(kLoad8, at + 6);  // next header
    if (tags == 0) {
      program.add(kLoadXConstant, at + kIp6HdrBytes);
      return program.jump(walk);
    }
    const Assembler::Label keep = program.label();
    const Assembler::Label drop = program.label();
    const Assembler::Label udp = program.label();
    program.test(kIfEqual, kUdp, udp);
    for (const U32 header : kExtensionHeaders) program.test(kIfEqual, header, keep);
    program.jump(drop);
    program.place(udp);
    program.add(kLoad16, at + kIp6HdrBytes + 2);  // destination port
    keepPorts(program, DhcpLib::kDhcp6ServerPort, DhcpLib::kDhcp6ClientPort, keep, drop);
  });
  program.place(walk);
  Pelko::SockFilterProgram steps;
  for (int step = 0; step < kMostExtensionHeaders; ++step) addHeaderStep(steps);
  program.add(steps);
  program.keep();
  return std::move(program).done();
}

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
