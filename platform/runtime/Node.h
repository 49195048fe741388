// Use-counted objects and their handle. One thread runs everything, so the count is not atomic.
#pragma once

#include <concepts>
#include <cstddef>
#include <utility>

#include "platform/runtime/Basics.h"

namespace Fenna {

/// Base of every object held by a Ptr. Create one with Fenna::make, never on the stack.
class Node {
 public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  void retain() const { ++uses_; }
  void release() const {
    if (--uses_ == 0) destroy();
  }

  /// How many nodes exist in the process; tests compare it to find leaks.
  static std::size_t liveCount() { return Census::count; }

 protected:
  virtual ~Node() = default;

  /// Runs just before the destructors, while the object is still whole.
  virtual void lastUserGone() {}

 private:
  struct Census {
    Census() { ++count; }
    ~Census() { --count; }
    static std::size_t count;
  };

  void destroy() const;

  // Starts at one, so that a handle taken and dropped inside a constructor frees nothing.
  mutable U32 uses_ = 1;
  [[no_unique_address]] Census census_;
};

template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* node) : node_(node) {
    if (node_) node_->retain();
  }
  Ptr(const Ptr& other) : Ptr(other.node_) {}
  Ptr(Ptr&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  template <class U>
  requires std::convertible_to<U*, T*> Ptr(const Ptr<U>& other) : Ptr(other.get()) {}
  ~Ptr() {
    if (node_) node_->release();
  }

  /// The old object is released last: its destructor already sees the new value here.
  Ptr& operator=(Ptr other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }

  T* get() const { return node_; }
  T* operator->() const { return node_; }
  T& operator*() const { return *node_; }
  explicit operator bool() const { return node_ != nullptr; }

  template <class U>
  bool operator==(const Ptr<U>& other) const {
    return node_ == other.get();
  }
  bool operator==(std::nullptr_t) const { return node_ == nullptr; }

 private:
  T* node_ = nullptr;
};

template <class T, class... Args>
Ptr<T> make(Args&&... args) {
  Ptr<T> handle(new T(std::forward<Args>(args)...));
  handle->release();  // The use that the node was born with.
  return handle;
}

}  // namespace Fenna
