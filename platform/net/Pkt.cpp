#include "platform/net/Pkt.h"

#include <algorithm>
#include <array>

namespace Pelko {
namespace {

// Room for the Ethernet, IPv6, UDP and VXLAN headers or a Relay-Forward's, without moving anything.
constexpr std::size_t kHeadroom = 96;

// Room for the relay's options. The sanitizer sees a read past the end only where there is none.
// The memory of packets that are gone, and their buffers, wait for the next packets, which then
// allocate nothing; few and small enough that what they hold stays bounded. The sanitizer keeps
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

// Plain memory, which outlives every packet.
struct SpareBlocks {
  std::array<void*, kSpareBuffers> blocks{};
  std::size_t count = 0;
};
constinit SpareBlocks spareBlocks;

/// One of kHeadroom bytes that a packet left, or an empty one.
Fenna::Bytes spareBuffer() {
  auto& spares = spareBuffers();
  if (spares.empty()) return {};
  Fenna::Bytes spare = std::move(spares.back());
  spares.pop_back();
  return spare;
}

}  // namespace

void* Pkt::operator new(std::size_t size) {
  if (size != sizeof(Pkt) || spareBlocks.count == 0) return ::operator new(size);
  return spareBlocks.blocks[--spareBlocks.count];
}

void Pkt::operator delete(void* block, std::size_t size) {
  if (size != sizeof(Pkt) || spareBlocks.count == kSpareBuffers) return ::operator delete(block);
  spareBlocks.blocks[spareBlocks.count++] = block;
}

Pkt::Pkt(Fenna::ByteView contents) : storage_(spareBuffer()), head_(kHeadroom) {
  storage_.reserve(kHeadroom + contents.size() + kTailroom);
  if (storage_.empty()) storage_.resize(kHeadroom);
  append(contents);
}

// A spare keeps the headroom of its last packet, which no packet reads before it writes it.
Pkt::~Pkt() {
  auto& spares = spareBuffers();
  if (spares.size() >= kSpareBuffers || storage_.capacity() > kSpareCapacity ||
      storage_.size() < kHeadroom) {
    return;
  }
  storage_.erase(storage_.begin() + kHeadroom, storage_.end());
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
