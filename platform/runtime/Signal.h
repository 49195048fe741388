// Notification. Every attribute is a Signal; a reaction is a Subscription on its list.
// Delivery is synchronous and nested, after the change, in the order of subscription.
#pragma once

#include <memory>
#include <vector>

#include "platform/runtime/Node.h"

namespace Vek {

class Entity;
class Reactor;
class Signal;

class Subscription : public Fenna::Node {
 public:
  /// After this it is never called again, not even by a delivery that is under way.
  virtual void cancel();

 protected:
  Subscription(const Signal& signal, Reactor& owner);
  ~Subscription() override { Subscription::cancel(); }

 private:
  friend class Signal;
  virtual void call(const void* key, const void* previous) = 0;

  const Signal* signal_;
  Reactor* owner_;
  Subscription* previous_ = this;  // A ring: the first one's previous is the last.
  Subscription* next_ = this;
  U64 serial_;
};

class Signal {
 public:
  explicit Signal(Entity* entity) : entity_(entity) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal();

  /// Calls `handler` with what a notification of this kind offers. Attributes offer more.
  template <class Handler>
  static void invoke(Handler& handler, const void* /*key*/, const void* /*previous*/) {
    handler();
  }

 protected:
  /// Announces a change to the entity's tap, this signal's subscribers and those of `anyAttr`.
  void publish(const void* key, const void* previous) const;

 private:
  friend class Subscription;
  void announce(const void* key, const void* previous) const;
  void deliver(const void* key, const void* previous) const;

  Entity* entity_;
  mutable Subscription* first_ = nullptr;
};

/// Sees each change of one entity before any subscriber does; see ChangeStream.
class Tap {
 public:
  virtual ~Tap() = default;
  virtual void changed(const Signal& attribute, const void* key, const void* previous) = 0;
};

/// An object with attributes; see Entity.h for how to declare them.
class Entity : public Fenna::Node {
 public:
  /// Notifies after a change of any attribute.
  Signal anyAttr{this};

  void tapIs(std::unique_ptr<Tap> tap) const { tap_ = std::move(tap); }

 private:
  friend class Signal;
  mutable std::unique_ptr<Tap> tap_;
};

// Most changes, such as those of the counters that every packet moves, have no one to tell, and
// then cost no call.
inline void Signal::publish(const void* key, const void* previous) const {
  if (entity_->tap_ || first_ || entity_->anyAttr.first_) announce(key, previous);
}

}  // namespace Vek
