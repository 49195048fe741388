// The packet buffer. It grows and shrinks at both ends, in place, for every holder of the handle.
#pragma once

#include "platform/runtime/Node.h"

namespace Pelko {

/// The header of type H at `offset`, or null when it does not lie wholly within the bytes.
template <class H, class Byte, std::size_t kExtent>
auto* viewAt(std::span<Byte, kExtent> bytes, std::size_t offset = 0) {
  static_assert(alignof(H) == 1, "a header view is made of bytes, addresses and Be numbers");
  using View = std::conditional_t<std::is_const_v<Byte>, const H, H>;
  const bool fits = offset <= bytes.size() && sizeof(H) <= bytes.size() - offset;
  return fits ? reinterpret_cast<View*>(bytes.data() + offset) : nullptr;
}

/// Growing the packet invalidates pointers and spans into it; keep offsets across such calls.
class Pkt : public Fenna::Node {
 public:
  explicit Pkt(Fenna::ByteView contents = {});
  ~Pkt() override;

  /// They reuse the memory of packets that are gone.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size);

  Fenna::Ptr<Pkt> copy() const { return Fenna::make<Pkt>(data()); }

  std::size_t bytes() const { return storage_.size() - head_; }
  std::span<U8> data() { return std::span(storage_).subspan(head_); }
  Fenna::ByteView data() const { return std::span(storage_).subspan(head_); }

  template <class H>
  H* at(std::size_t offset = 0) {
    return viewAt<H>(data(), offset);
  }
  template <class H>
  const H* at(std::size_t offset = 0) const {
    return viewAt<H>(data(), offset);
  }

  /// Both return the new bytes, which are zero.
  std::span<U8> newSharedHeadData(std::size_t count);
  std::span<U8> newSharedTailData(std::size_t count);
  /// `more` must not point into this packet.
  void append(Fenna::ByteView more) { storage_.insert(storage_.end(), more.begin(), more.end()); }

  template <class H>
  H& pushHeader() {
    return *viewAt<H>(newSharedHeadData(sizeof(H)));
  }

  /// These never remove more than there is.
  void delSharedHeadData(std::size_t count) { head_ += std::min(count, bytes()); }
  void delSharedTailData(std::size_t count) { truncate(bytes() - std::min(count, bytes())); }
  void truncate(std::size_t length) { storage_.resize(head_ + std::min(length, bytes())); }

 private:
  Fenna::Bytes storage_;
  std::size_t head_;
};

}  // namespace Pelko
