#include "platform/net/Pkt.h"

#include <algorithm>

namespace Pelko {
namespace {

// Room for the Ethernet, IPv6, UDP and VXLAN headers or a Relay-Forward's, without moving anything.
constexpr std::size_t kHeadroom = 96;

// Room for the relay's options. The sanitizer sees a read past the end only where there is none.
// The buffers of packets that are gone wait for the next packets, which then allocate nothing
// for their bytes; few and small enough that what they hold stays bounded. The sanitizer keeps
// none, so that each packet's bytes are its own.
#ifdef DHCP_RELAY_SANITIZE
constexpr std::size_t kTailroom = 0;
constexpr std::size_t kSpareBuffers = 0;
#else
constexpr std::size_t kTailroom = 96;
constexpr std::size_t kSpareBuffers = 64;
#endif
constexpr std::size_t kSpareCapacity = 2048;

std::vector<Fenna::Bytes>& spareBuffers() {
  static auto* const spares = new std::vector<Fenna::Bytes>;  // Outlives every packet.
  return *spares;
}

}  // namespace

Pkt::Pkt(Fenna::ByteView contents) : head_(kHeadroom) {
  if (auto& spares = spareBuffers(); !spares.empty()) {
    storage_ = std::move(spares.back());
    spares.pop_back();
  }
  storage_.reserve(kHeadroom + contents.size() + kTailroom);
  storage_.resize(kHeadroom);
  append(contents);
}

Pkt::~Pkt() {
  auto& spares = spareBuffers();
  if (spares.size() >= kSpareBuffers || storage_.capacity() > kSpareCapacity) return;
  storage_.clear();
  spares.push_back(std::move(storage_));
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
