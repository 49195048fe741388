#include "platform/net/Pkt.h"

#include <algorithm>

namespace Pelko {
namespace {

// Room for the Ethernet, IPv6, UDP and VXLAN headers or a Relay-Forward's, without moving anything.
constexpr std::size_t kHeadroom = 96;

// Room for the relay's options. The sanitizer sees a read past the end only where there is none.
#ifdef DHCP_RELAY_SANITIZE
constexpr std::size_t kTailroom = 0;
#else
constexpr std::size_t kTailroom = 96;
#endif

}  // namespace

Pkt::Pkt(Fenna::ByteView contents) : head_(kHeadroom) {
  storage_.reserve(kHeadroom + contents.size() + kTailroom);
  storage_.resize(kHeadroom);
  append(contents);
}

std::span<U8> Pkt::newSharedHeadData(std::size_t count) {
  if (count > head_) {
    storage_.insert(storage_.begin(), count, 0);
    head_ += count;
  }
  head_ -= count;
  std::fill_n(data().begin(), count, 0);
  return data().first(count);
}

std::span<U8> Pkt::newSharedTailData(std::size_t count) {
  storage_.resize(storage_.size() + count);
  return data().last(count);
}

}  // namespace Pelko
