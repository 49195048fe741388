#include "DhcpRelay/snooping/PamManager.h"

#include <linux/bpf_common.h>
#include <linux/filter.h>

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
constexpr U16 kLoadLength = BPF_LD | BPF_W | BPF_LEN;
constexpr U16 kLoadFromScratch = BPF_LD | BPF_W | BPF_MEM;
// The word size, the constant source and the addition are code 0.
constexpr U16 kLoadConstant = BPF_LD | BPF_IMM;
constexpr U16 kLoadXConstant = BPF_LDX | BPF_IMM;
constexpr U16 kLoadXFromScratch = BPF_LDX | BPF_W | BPF_MEM;
constexpr U16 kStoreToScratch = BPF_ST;
constexpr U16 kIpHeaderBytesToX = BPF_LDX | BPF_B | BPF_MSH;
constexpr U16 kAdd = BPF_ALU | BPF_ADD;
constexpr U16 kAddX = BPF_ALU | BPF_X;
constexpr U16 kSubtract = BPF_ALU | BPF_SUB | BPF_K;
constexpr U16 kAnd = BPF_ALU | BPF_AND | BPF_K;
constexpr U16 kShiftLeft = BPF_ALU | BPF_LSH | BPF_K;
constexpr U16 kAToX = BPF_MISC | BPF_TAX;
constexpr U16 kJump = BPF_JMP | BPF_JA;
constexpr U16 kIfEqual = BPF_JMP | BPF_JEQ | BPF_K;
constexpr U16 kIfAbove = BPF_JMP | BPF_JGT | BPF_K;
constexpr U16 kIfAtLeastX = BPF_JMP | BPF_JGE | BPF_X;
constexpr U16 kIfAnyBit = BPF_JMP | BPF_JSET | BPF_K;
constexpr U16 kKeepBytes = BPF_RET | BPF_K;
/// Loads 1 if the kernel has taken a tag off the frame, else 0.
constexpr U32 kTagTaken = U32(SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT);

// The largest frame that a link here carries: an IP packet of 65,535 bytes behind an Ethernet
// header and two tags. A frame cut shorter would fail to parse, and count only as unparsable.
constexpr U32 kWholeFrame = 0xffff + 14 + 8;

constexpr U32 kEthHdrBytes = 14;
constexpr U32 kTagBytes = 4;
constexpr U32 kIp6HdrBytes = 40;
constexpr std::array<U32, 3> kTagTypes = {0x8100, 0x88a8, 0x9100};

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

// Scratch words of the walk along IPv6 headers.
constexpr U32 kNextHeaderStart = 0;
/// Whether the walk has passed the first fragment header, the only one that the trap reads.
constexpr U32 kPassedFragment = 1;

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
  /// A test whose true branch goes on with the next instruction.
  void require(U16 code, U32 operand, Label ifFalse) { test(code, operand, kNext, ifFalse); }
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

/// Goes to `otherwise` unless the frame holds `bytes` bytes from the offset in X on; A is lost.
/// No frame that comes this far is shorter than `bytes`.
void requireBytes(Assembler& program, U32 bytes, Assembler::Label otherwise) {
  program.add(kLoadLength, 0);
  program.add(kSubtract, bytes);
  program.require(kIfAtLeastX, 0, otherwise);
}

/// Appends a step of the walk along the IPv6 headers behind no tag that the filter sees, as the
/// kernel walks them for the bridges' trap: the type of the header is in A, and X says where it
/// starts. UDP to port 547 or 546 keeps the frame; an extension header leads on to the next step,
/// with the next type in A and its start in X. What the kernel cannot read keeps the frame too, as
/// the trap takes it: a header that the frame cuts short, Authentication (the kernel stops before
/// it), a later fragment of a chain that goes on. A later fragment of anything else drops the
/// frame, and so does any other header: the trap passes those.
void addHeaderStep(Assembler& program) {
  const Assembler::Label keep = program.label();
  const Assembler::Label drop = program.label();
  const Assembler::Label udp = program.label();
  const Assembler::Label fragment = program.label();
  const Assembler::Label routing = program.label();
  const Assembler::Label options = program.label();
  const Assembler::Label inEights = program.label();
  const Assembler::Label later = program.label();
  const Assembler::Label next = program.label();
  program.test(kIfEqual, kUdp, udp);
  program.test(kIfEqual, kFragment, fragment);
  program.test(kIfEqual, kAuthentication, keep);
  program.test(kIfEqual, kRouting, routing);
  program.test(kIfEqual, kHopByHop, options);
  program.test(kIfEqual, kDestinationOptions, options, drop);

  // The kernel reads the first 4 bytes of a routing header, and the first 2 of an options header;
  // both are (length + 1) * 8 bytes long.
  program.place(routing);
  requireBytes(program, 4, keep);
  program.jump(inEights);
  program.place(options);
  requireBytes(program, 2, keep);
  program.place(inEights);
  program.add(kLoad8BehindX, 1);
  program.add(kAdd, 1);
  program.add(kShiftLeft, 3);
  program.jump(next);

  program.place(fragment);
  requireBytes(program, 4, keep);
  program.add(kLoad16BehindX, 2);  // fragment offset
  program.test(kIfAnyBit, 0xfff8, later);
  program.add(kLoadConstant, 1);
  program.add(kStoreToScratch, kPassedFragment);
  program.add(kLoadConstant, 8);
  program.jump(next);

  // The kernel takes a later fragment's next header for its transport, unless it is an extension
  // header. The trap passes a later fragment of UDP only by its first fragment header.
  program.place(later);
  program.add(kLoad8BehindX, 0);
  for (const U32 header : kExtensionHeaders) program.test(kIfEqual, header, keep);
  program.require(kIfEqual, kUdp, drop);
  program.add(kLoadFromScratch, kPassedFragment);
  program.test(kIfEqual, 0, drop, keep);

  program.place(udp);
  requireBytes(program, 8, keep);
  program.add(kLoad16BehindX, 2);  // destination port
  keepPorts(program, DhcpLib::kDhcp6ServerPort, DhcpLib::kDhcp6ClientPort, keep, drop);

  // The header's length is in A.
  program.place(next);
  program.add(kAddX, 0);
  program.add(kStoreToScratch, kNextHeaderStart);
  program.add(kLoad8BehindX, 0);
  program.add(kLoadXFromScratch, kNextHeaderStart);
}

/// Walks the stack of tags, one step for each that a filter sees: `ip` writes the test of a frame
/// of `ipType` whose IP header starts at the offset given, behind the number of tags given. A frame
/// of neither kind is dropped, and one with more tags than the trap looks through kept. The kernel
/// may have taken the outer tag off before the filter looks; the trap counts it, as it stands on
/// the wire.
template <class Ip>
void walkTags(Assembler& program, U32 ipType, const Ip& ip) {
  const Assembler::Label more = program.label();
  for (U32 tags = 0; tags <= kMostTrappedTags; ++tags) {
    const Assembler::Label isIp = program.label();
    const Assembler::Label isTag = program.label();
    if (tags == kMostTrappedTags) {
      program.add(kLoad8, kTagTaken);
      program.test(kIfAnyBit, 1, more);
    }
    program.add(kLoad16, kEthHdrBytes - 2 + kTagBytes * tags);
    program.test(kIfEqual, ipType, isIp);
    for (const U32 type : kTagTypes) program.test(kIfEqual, type, isTag);
    program.drop();
    program.place(isIp);
    ip(tags, kEthHdrBytes + kTagBytes * tags);
    program.place(isTag);
  }
  program.place(more);
  program.keep();
}

}  // namespace

// Behind no tag that the filter sees, as behind one that the kernel has taken off, the kernel
// follows the IPv4 header's length for the bridges' trap, and so does the filter. Where the kernel
// finds no whole UDP header behind options, in a packet that lies in the frame, the trap takes the
// packet whatever it holds, and the filter keeps it. Behind one tag that the filter sees, where
// the trap reads fixed offsets, a header with options is kept.
Pelko::SockFilterProgram dhcpv4CaptureFilter() {
  Assembler program;
  walkTags(program, Pelko::kEthTypeIp, [&](U32 tags, U32 at) {
    const Assembler::Label keep = program.label();
    const Assembler::Label drop = program.label();
    const Assembler::Label udp = program.label();
    const Assembler::Label plain = program.label();
    const Assembler::Label port = program.label();
    program.add(kLoad8, at + 9);  // protocol
    program.test(kIfEqual, Pelko::kIpProtoUdp, udp, drop);
    program.place(udp);
    program.add(kLoad16, at + 6);  // fragment offset
    program.test(kIfAnyBit, 0x1fff, drop);
    program.add(kLoad8, at);
    program.test(kIfEqual, 0x45, plain);
    if (tags > 0) {
      program.jump(keep);
    } else {
      // Version 4 with options, whose total length holds the header and lies in the frame; then
      // a UDP header behind the options, in the frame.
      const Assembler::Label options = program.label();
      program.test(kIfAbove, 0x4f, keep);
      program.test(kIfAbove, 0x45, options, keep);
      program.place(options);
      program.add(kLoad16, at + 2);  // total length
      program.add(kAToX, 0);
      program.add(kLoadLength, 0);
      program.add(kSubtract, at);
      program.require(kIfAtLeastX, 0, keep);
      program.add(kIpHeaderBytesToX, at);
      program.add(kLoad16, at + 2);
      program.require(kIfAtLeastX, 0, keep);
      program.add(kLoadLength, 0);
      program.add(kSubtract, at + 8);
      program.require(kIfAtLeastX, 0, keep);
      program.add(kLoad16BehindX, at + 2);
      program.jump(port);
    }
    program.place(plain);
    program.add(kLoad16, at + 20 + 2);  // destination port
    program.place(port);
    keepPorts(program, DhcpLib::kBootpServerPort, DhcpLib::kBootpClientPort, keep, drop);
  });
  return std::move(program).done();
}

// Behind no tag that the filter sees, as behind one that the kernel has taken off, the kernel walks
// the extension headers to UDP for the bridges' trap, and so does the filter; what the kernel
// cannot read on the way, the trap takes, and the filter keeps. Behind one tag that the filter
// sees, where the trap reads fixed offsets, any extension header keeps the frame.
Pelko::SockFilterProgram dhcpv6CaptureFilter() {
  Assembler program;
  const Assembler::Label walk = program.label();
  // The kernel refuses a program that may read a word before it writes it.
  program.add(kLoadConstant, 0);
  program.add(kStoreToScratch, kPassedFragment);
  walkTags(program, Pelko::kEthTypeIp6, [&](U32 tags, U32 at) {
    const Assembler::Label keep = program.label();
    const Assembler::Label drop = program.label();
    const Assembler::Label udp = program.label();
    const Assembler::Label chain = program.label();
    program.add(kLoad8, at + 6);  // next header
    program.test(kIfEqual, kUdp, udp);
    for (const U32 header : kExtensionHeaders) program.test(kIfEqual, header, chain);
    program.jump(drop);
    program.place(chain);
    if (tags > 0) {
      program.jump(keep);
    } else {
      // Version 6, whose payload lies in the frame.
      program.add(kLoad8, at);
      program.add(kAnd, 0xf0);
      program.require(kIfEqual, 0x60, keep);
      program.add(kLoad16, at + 4);  // payload length
      program.add(kAdd, kIp6HdrBytes);
      program.add(kAToX, 0);
      program.add(kLoadLength, 0);
      program.add(kSubtract, at);
      program.require(kIfAtLeastX, 0, keep);
      program.add(kLoadXConstant, at + kIp6HdrBytes);
      program.add(kLoad8, at + 6);
      program.jump(walk);
    }
    program.place(udp);
    program.add(kLoad16, at + kIp6HdrBytes + 2);  // destination port
    keepPorts(program, DhcpLib::kDhcp6ServerPort, DhcpLib::kDhcp6ClientPort, keep, drop);
  });
  program.place(walk);
  for (int step = 0; step < kMostExtensionHeaders; ++step) addHeaderStep(program);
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
