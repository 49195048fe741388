// What each family's capture filter keeps, run as the kernel runs a classic BPF program: on the
// frame that the kernel hands over, whose outer 802.1Q or 802.1ad tag it may have taken off.
#include <gmock/gmock.h>
#include <linux/bpf_common.h>
#include <linux/filter.h>

#include "DhcpRelay/snooping/PamManager.h"

namespace Testing {
namespace {

using Bridging::DhcpSnooping::dhcpv4CaptureFilter;
using Bridging::DhcpSnooping::dhcpv6CaptureFilter;
using Bytes = std::vector<U8>;

/// A frame as the kernel hands it over, and whether it has taken a tag off.
struct Seen {
  // Not explicit, so that a case can name a bare frame when no tag was taken off.
  Seen(Bytes frame, bool tagTaken = false) : frame(std::move(frame)), tagTaken(tagTaken) {}

  Bytes frame;
  bool tagTaken;
};

/// The bytes kept; 0 for a dropped frame, or one that the program reads beyond.
U32 run(const Pelko::SockFilterProgram& program, const Seen& seen) {
  const Bytes& frame = seen.frame;
  // The registers and scratch words start at zero: a is the accumulator, x the index register.
  U32 a = 0;
  U32 x = 0;
  std::array<U32, 16> scratch{};
  // Fails when the read would pass the end of the frame, which makes run() return 0. Two bytes are
  // read in network order, so 0x08, 0x00 gives 0x0800.
  const auto load = [&](U32 at, U32 size, U32& into) {
    if (at + size > frame.size()) return false;
    into = size == 1 ? frame[at] : U32(frame[at] << 8 | frame[at + 1]);
    return true;
  };
  for (std::size_t pc = 0; pc < program.size(); ++pc) {
    // Jump distances count from the following instruction. Adding them to pc is enough, because
    // the loop still adds its own one: a distance of 0 simply goes on.
    const auto& [code, ifTrue, ifFalse, k] = program[pc];
    // Used by byte and halfword loads from the frame. A word load from the frame has no case below
    // and fails the test.
    const U32 size = BPF_SIZE(code) == BPF_B ? 1 : 2;
    switch (code) {
      case BPF_LD | BPF_B | BPF_ABS:
        // This offset names information that the kernel keeps beside the frame, not a byte in it.
        // It must be caught before load(), which would take it for a read past the end.
        if (k == U32(SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT)) {
          a = seen.tagTaken ? 1 : 0;
          break;
        }
        [[fallthrough]];
      case BPF_LD | BPF_H | BPF_ABS:
        if (!load(k, size, a)) return 0;
        break;
      case BPF_LD | BPF_B | BPF_IND:
      case BPF_LD | BPF_H | BPF_IND:
        if (!load(x + k, size, a)) return 0;
        break;
      case BPF_LDX | BPF_B | BPF_MSH:
        if (!load(k, 1, x)) return 0;
        // The low four bits give the IPv4 header length in words of 4 bytes: 0x45 gives 20, and
        // 0x47 gives 28.
        x = (x & 0xf) * 4;
        break;
      case BPF_LD | BPF_W | BPF_LEN: a = U32(frame.size()); break;
      case BPF_LD | BPF_IMM: a = k; break;
      case BPF_LDX | BPF_IMM: x = k; break;
      case BPF_LD | BPF_W | BPF_MEM: a = scratch.at(k); break;
      case BPF_LDX | BPF_W | BPF_MEM: x = scratch.at(k); break;
      case BPF_ST: scratch.at(k) = a; break;
      case BPF_MISC | BPF_TAX: x = a; break;
      case BPF_ALU | BPF_ADD | BPF_K: a += k; break;
      case BPF_ALU | BPF_ADD | BPF_X: a += x; break;
      case BPF_ALU | BPF_SUB | BPF_K: a -= k; break;
      case BPF_ALU | BPF_AND | BPF_K: a &= k; break;
      case BPF_ALU | BPF_LSH | BPF_K: a <<= k; break;
      case BPF_JMP | BPF_JA: pc += k; break;
      case BPF_JMP | BPF_JEQ | BPF_K: pc += a == k ? ifTrue : ifFalse; break;
      case BPF_JMP | BPF_JGT | BPF_K: pc += a > k ? ifTrue : ifFalse; break;
      case BPF_JMP | BPF_JGE | BPF_X: pc += a >= x ? ifTrue : ifFalse; break;
      case BPF_JMP | BPF_JSET | BPF_K: pc += (a & k) != 0 ? ifTrue : ifFalse; break;
      case BPF_RET | BPF_K: return k;
      // Returning 0 alone would look like a dropped frame and satisfy the cases that expect one,
      // so an unknown instruction is reported as a failure as well.
      default: ADD_FAILURE() << "instruction " << code; return 0;
    }
  }
  ADD_FAILURE() << "the program runs off its end";
  return 0;
}

Bytes tags(std::initializer_list<U16> types) {
  Bytes stack;
  // A tag is 4 bytes, its type and then VLAN 10. The first type given ends up outermost.
  for (const U16 type : types) stack.insert(stack.end(), {U8(type >> 8), U8(type), 0, 10});
  return stack;
}

/// The message, which no filter reads.
constexpr std::size_t kMessageBytes = 300;

// Twelve address bytes, the tags, the type and the packet, followed by 300 zero bytes of message.
// Without tags the IP packet starts at byte 14, which with() and cut() rely on.
Bytes frame(const Bytes& stack, U16 type, const Bytes& packet) {
  Bytes bytes(12, 0x02);
  bytes.insert(bytes.end(), stack.begin(), stack.end());
  bytes.insert(bytes.end(), {U8(type >> 8), U8(type)});
  bytes.insert(bytes.end(), packet.begin(), packet.end());
  bytes.resize(bytes.size() + kMessageBytes);
  return bytes;
}

// Option bytes must come in multiples of 4, as the header length counts words: 8 of them make 28
// bytes and a first byte of 0x47. The fragment field takes 0x2000 for a first fragment with more
// to follow, and 0x0001 for one that starts 8 bytes in.
Bytes ip4(U16 port, std::size_t optionBytes = 0, U16 fragment = 0) {
  Bytes header(20 + optionBytes);
  header[0] = U8(0x40 | (header.size() / 4));
  // The total length covers what frame() appends: 20 + 8 + 300 = 328 without options.
  const std::size_t length = header.size() + 8 + kMessageBytes;
  header[2] = U8(length >> 8);
  header[3] = U8(length);
  header[6] = U8(fragment >> 8);
  header[7] = U8(fragment);
  header[9] = 17;
  header.insert(header.end(), {0, 68, U8(port >> 8), U8(port), 0, 0, 0, 0});
  return header;
}

/// Behind `extensions`, pairs of a type and the header's length in 8 bytes, less one.
Bytes ip6(U16 port, std::vector<std::pair<U8, U8>> extensions = {}) {
  Bytes packet(40);
  packet[0] = 0x60;
  // Each header names the type of the one after it, and the last names UDP, 17. For {{0, 0}, {60,
  // 1}} the fixed header says 0, then come 8 bytes that say 60, then 16 bytes that say 17.
  packet[6] = extensions.empty() ? 17 : extensions[0].first;
  for (std::size_t each = 0; each < extensions.size(); ++each) {
    Bytes header((extensions[each].second + 1U) * 8);
    header[0] = each + 1 < extensions.size() ? extensions[each + 1].first : 17;
    header[1] = extensions[each].second;
    packet.insert(packet.end(), header.begin(), header.end());
  }
  packet.insert(packet.end(), {2, 34, U8(port >> 8), U8(port), 0, 0, 0, 0});
  // The payload length leaves out the fixed 40 bytes but counts the extension headers: one of 8
  // bytes gives 8 + 8 + 300 = 316.
  const std::size_t length = packet.size() - 40 + kMessageBytes;
  packet[4] = U8(length >> 8);
  packet[5] = U8(length);
  return packet;
}

/// The frame with the byte at `at` of its IP packet, behind no tag, changed.
Bytes with(Bytes frame, std::size_t at, U8 value) {
  frame.at(14 + at) = value;
  return frame;
}

/// The frame up to the byte at `at` of its IP packet, behind no tag.
Bytes cut(Bytes frame, std::size_t at) {
  frame.resize(14 + at);
  return frame;
}

Seen tagTaken(Bytes frame) { return {std::move(frame), true}; }

constexpr U32 kDropped = 0;
constexpr U16 kQ = 0x8100, kAd = 0x88a8, kQinQ = 0x9100;

TEST(CaptureFilters, KeepWhatTheTrapTakes) {
  // With 4 option bytes the IPv4 header takes 24 bytes and the UDP header ends at 32. A total
  // length of 24 leaves no UDP header, so the packet is kept; at 32 the port 69 can be read, and
  // it is dropped. A cut at 28 keeps both ports but not the whole UDP header, so that is kept too.
  // Without options the destination port is at bytes 22 and 23, and a cut at 21 drops the frame.
  const auto v4 = dhcpv4CaptureFilter();
  // One extension header of 8 bytes fills bytes 40 to 47, so the UDP header ends at 56. The value
  // 200 at byte 41 claims (200 + 1) * 8 = 1608 bytes, far past the frame, and the packet is kept.
  // Byte 43 of a fragment header holds the low bits of the offset, above three other bits: 8 there
  // means one unit of 8 bytes, a later fragment. That is dropped when UDP follows directly, and
  // kept when another extension header does.
  const auto v6 = dhcpv6CaptureFilter();
  // The programs are held by reference, so v4 and v6 must outlive the table. Several cases expect
  // a frame with another port to be kept: the filter has to let through whatever the trap takes. A
  // tag taken off still counts: four in the frame and one taken off make five, which is kept
  // whatever is inside, while three and one make four, where the port decides.
  const std::tuple<const char*, const Pelko::SockFilterProgram&, Seen, bool> cases[] = {
      {"untagged", v4, frame({}, 0x0800, ip4(67)), true},
      {"to a client", v4, frame({}, 0x0800, ip4(68)), true},
      {"another port", v4, frame({}, 0x0800, ip4(69)), false},
      {"IP options", v4, frame({}, 0x0800, ip4(67, 8)), true},
      {"IP options, another port", v4, frame({}, 0x0800, ip4(69, 8)), false},
      {"first fragment", v4, frame({}, 0x0800, ip4(67, 0, 0x2000)), true},
      {"later fragment", v4, frame({}, 0x0800, ip4(67, 0, 0x0001)), false},
      {"one tag", v4, frame(tags({kQinQ}), 0x0800, ip4(67)), true},
      {"two tags, another port", v4, frame(tags({kQ, kAd}), 0x0800, ip4(69)), false},
      // Behind a tag, the trap reads fixed offsets.
      {"options behind a tag", v4, frame(tags({kQinQ}), 0x0800, ip4(69, 8)), true},
      {"four tags", v4, frame(tags({kQ, kAd, kQinQ, kQ}), 0x0800, ip4(68)), true},
      {"four tags, another port", v4, frame(tags({kQ, kAd, kQinQ, kQ}), 0x0800, ip4(69)), false},
      {"five tags, another port", v4, frame(tags({kQ, kQ, kQ, kQ, kQ}), 0x86dd, ip6(9)), true},
      {"five tags, one taken off", v4, tagTaken(frame(tags({kQ, kQ, kQ, kQ}), 0x0806, Bytes(28))),
       true},
      {"four tags, one taken off, another port", v4,
       tagTaken(frame(tags({kQ, kQ, kQ}), 0x0800, ip4(69))), false},
      // Where the kernel finds no UDP header behind options, the trap takes the packet.
      {"options cut inside them", v4, cut(frame({}, 0x0800, ip4(69, 4)), 22), true},
      {"options cut after them", v4, cut(frame({}, 0x0800, ip4(69, 4)), 24), true},
      {"options cut in the UDP header", v4, cut(frame({}, 0x0800, ip4(69, 4)), 28), true},
      {"options, a packet of the header alone", v4,
       cut(with(with(frame({}, 0x0800, ip4(67, 4)), 2, 0), 3, 24), 24), true},
      {"options, a packet of the headers alone", v4,
       cut(with(with(frame({}, 0x0800, ip4(69, 4)), 2, 0), 3, 32), 32), false},
      {"options, a total length shorter than them", v4,
       with(with(frame({}, 0x0800, ip4(69, 4)), 2, 0), 3, 20), true},
      {"options, beyond the frame", v4, with(frame({}, 0x0800, ip4(69, 4)), 2, 0xff), true},
      {"options, a short header", v4, with(frame({}, 0x0800, ip4(69, 4)), 0, 0x44), true},
      {"options, not version 4", v4, with(frame({}, 0x0800, ip4(69, 4)), 0, 0x56), true},
      {"options cut behind a tag taken off", v4, tagTaken(cut(frame({}, 0x0800, ip4(69, 4)), 24)),
       true},
      {"no options, cut before the port", v4, cut(frame({}, 0x0800, ip4(67)), 21), false},
      {"IPv6", v4, frame({}, 0x86dd, ip6(547)), false},
      {"ARP", v4, frame({}, 0x0806, Bytes(28)), false},
      {"untagged", v6, frame({}, 0x86dd, ip6(547)), true},
      {"to a client", v6, frame({}, 0x86dd, ip6(546)), true},
      {"another port", v6, frame({}, 0x86dd, ip6(548)), false},
      {"extension headers", v6, frame({}, 0x86dd, ip6(547, {{0, 0}, {60, 1}, {43, 0}})), true},
      {"extension headers, another port", v6, frame({}, 0x86dd, ip6(548, {{0, 0}, {60, 1}})),
       false},
      {"one tag", v6, frame(tags({kAd}), 0x86dd, ip6(546)), true},
      {"extension header behind a tag", v6, frame(tags({kQ}), 0x86dd, ip6(548, {{0, 0}})), true},
      {"three tags", v6, frame(tags({kQinQ, kQ, kAd}), 0x86dd, ip6(547)), true},
      {"three tags, another port", v6, frame(tags({kQinQ, kQ, kAd}), 0x86dd, ip6(548)), false},
      {"five tags", v6, frame(tags({kAd, kAd, kAd, kAd, kAd}), 0x0806, Bytes(28)), true},
      {"five tags, one taken off", v6, tagTaken(frame(tags({kQ, kQ, kQ, kQ}), 0x0800, ip4(67))),
       true},
      {"four tags, one taken off, another port", v6,
       tagTaken(frame(tags({kQ, kQ, kQ}), 0x86dd, ip6(548))), false},
      // What the kernel cannot read on its way along the headers, the trap takes.
      {"extension header cut inside it", v6, cut(frame({}, 0x86dd, ip6(548, {{0, 0}})), 44), true},
      {"extension header cut after it", v6, cut(frame({}, 0x86dd, ip6(548, {{0, 0}})), 48), true},
      {"extension header, UDP header cut", v6, cut(frame({}, 0x86dd, ip6(548, {{0, 0}})), 52),
       true},
      {"extension header, a packet of the headers alone", v6,
       cut(with(with(frame({}, 0x86dd, ip6(548, {{0, 0}})), 4, 0), 5, 16), 56), false},
      {"routing header cut inside it", v6, cut(frame({}, 0x86dd, ip6(548, {{43, 0}})), 43), true},
      {"extension header past the frame", v6, with(frame({}, 0x86dd, ip6(548, {{0, 0}})), 41, 200),
       true},
      {"chain past the frame", v6, with(frame({}, 0x86dd, ip6(548, {{0, 0}, {60, 0}})), 41, 200),
       true},
      {"payload beyond the frame", v6, with(frame({}, 0x86dd, ip6(548, {{0, 0}})), 4, 0xff), true},
      {"not version 6", v6, with(frame({}, 0x86dd, ip6(548, {{0, 0}})), 0, 0x40), true},
      {"authentication", v6, frame({}, 0x86dd, ip6(548, {{51, 2}})), true},
      {"later fragment", v6, with(frame({}, 0x86dd, ip6(547, {{44, 0}})), 43, 8), false},
      {"later fragment of a chain", v6,
       with(frame({}, 0x86dd, ip6(547, {{44, 0}, {60, 0}})), 43, 8), true},
      {"later fragment behind a first one", v6,
       with(frame({}, 0x86dd, ip6(547, {{44, 0}, {44, 0}})), 51, 8), true},
      {"hop-by-hop, then no header", v6, with(frame({}, 0x86dd, ip6(547, {{0, 0}})), 40, 59),
       false},
      {"hop-by-hop, then ICMPv6", v6, with(frame({}, 0x86dd, ip6(547, {{0, 0}})), 40, 58), false},
      {"no extension header, cut before the port", v6, cut(frame({}, 0x86dd, ip6(547)), 41), false},
      {"IPv4", v6, frame({}, 0x0800, ip4(67)), false},
  };
  for (const auto& [name, program, bytes, kept] : cases) {
    SCOPED_TRACE(name);
    // Whether anything is kept is compared, not how many bytes.
    EXPECT_EQ(run(program, bytes) != kDropped, kept);
  }
}

}  // namespace
}  // namespace Testing
