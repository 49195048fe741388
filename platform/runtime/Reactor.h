// State machines. A machine derives from Reactor and states its reactions in its constructor:
//
//   on(config_, &Config::dscpV4Attr, &DhcpVrfSm::handleDscp);
//
// A handler is a member function or a lambda; Attribute.h says which arguments it may take.
// Reactions end with their owner. A handler may delete its own machine, its notifier or anything
// else: the machine and the notifier stay alive until it returns. A reaction does not keep its
// notifier alive otherwise, and does not run for the state that it finds when it is made.
#pragma once

#include <functional>

#include "platform/runtime/Entity.h"

namespace Vek {

/// Reactions that end together, for a notifier that comes and goes: clear, then subscribe anew.
class Watch {
 public:
  Watch() = default;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { clear(); }

  void add(Fenna::Ptr<Subscription> subscription) { reactions_.push_back(std::move(subscription)); }
  void clear() {
    for (const auto& reaction : std::exchange(reactions_, {})) reaction->cancel();
  }

 private:
  std::vector<Fenna::Ptr<Subscription>> reactions_;
};

namespace Detail {

template <class A, class Handler>
class Reaction final : public Subscription {
 public:
  Reaction(const A& attribute, Reactor& owner, Handler handler)
      : Subscription(attribute, owner), handler_(std::move(handler)) {}

 private:
  void call(const void* key, const void* previous) override { A::invoke(handler_, key, previous); }

  Handler handler_;
};

/// Follows a collection and keeps a reaction on one attribute of each of its members.
template <class Members, class MemberAttr, class Handler>
class MemberReactions final : public Subscription {
  using Key = typename Members::Key;

 public:
  MemberReactions(const Members& members, Reactor& owner, MemberAttr attr, Handler handler)
      : Subscription(members, owner),
        members_(members),
        reactor_(owner),
        attr_(attr),
        handler_(std::move(handler)) {
    for (const Key& key : members.get().keys()) follow(key);
  }

  void cancel() override {
    watches_.clear();
    Subscription::cancel();
  }

 private:
  void call(const void* key, const void* /*previous*/) override {
    follow(*static_cast<const Key*>(key));
  }

  void follow(const Key& key) {
    watches_.erase(key);
    const auto member = members_.get().get(key);
    if (!member) return;
    const auto& attribute = (*member).*attr_;
    using A = std::remove_cvref_t<decltype(attribute)>;
    Bound bound{handler_, key};
    watches_[key].add(Fenna::make<Reaction<A, Bound>>(attribute, reactor_, std::move(bound)));
  }

  struct Bound {
    template <class... Args>
    requires std::invocable<Handler&, const Key&, const Args&...>
    void operator()(const Args&... args) { handler(key, args...); }
    Handler handler;
    Key key;
  };

  const Members& members_;
  Reactor& reactor_;
  MemberAttr attr_;
  Handler handler_;
  std::map<Key, Watch> watches_;
};

}  // namespace Detail

class Reactor : public Entity {
 public:
  /// Off, the machine reacts to nothing: no notification, timer or descriptor.
  bool hasNotificationActive() const { return active_; }
  void hasNotificationActiveIs(bool active) { active_ = active; }

  /// Turns a member function of this machine into a callable; a lambda stays what it is.
  template <class Handler>
  Handler bind(Handler handler) {
    return handler;
  }
  template <class Sm, class Result, class... Args>
  auto bind(Result (Sm::*handler)(Args...)) {
    return [self = static_cast<Sm*>(this), handler](Args... args) { (self->*handler)(args...); };
  }

 protected:
  /// Reacts to one attribute of `notifier`; does nothing when the handle is empty.
  template <class E, class C, class A, class Handler>
  void on(const Fenna::Ptr<E>& notifier, A C::*attr, Handler handler) {
    on(reactions_, notifier, attr, std::move(handler));
  }
  template <class E, class C, class A, class Handler>
  void on(Watch& watch, const Fenna::Ptr<E>& notifier, A C::*attr, Handler handler) {
    if (!notifier) return;
    auto bound = bind(std::move(handler));
    using Reaction = Detail::Reaction<A, decltype(bound)>;
    watch.add(Fenna::make<Reaction>((*notifier).*attr, *this, std::move(bound)));
  }

  /// Reacts to `attr` of every present and future member of a collection. The handler gets the
  /// member's key in front of its usual arguments. It does not run when a member comes or goes.
  template <class E, class C, class Members, class MemberAttr, class Handler>
  void onEach(const Fenna::Ptr<E>& notifier, Members C::*members, MemberAttr attr,
              Handler handler) {
    onEach(reactions_, notifier, members, attr, std::move(handler));
  }
  template <class E, class C, class Members, class MemberAttr, class Handler>
  void onEach(Watch& watch, const Fenna::Ptr<E>& notifier, Members C::*members, MemberAttr attr,
              Handler handler) {
    if (!notifier) return;
    auto bound = bind(std::move(handler));
    using Reactions = Detail::MemberReactions<Members, MemberAttr, decltype(bound)>;
    watch.add(Fenna::make<Reactions>((*notifier).*members, *this, attr, std::move(bound)));
  }

  void lastUserGone() override { active_ = false; }

 private:
  Watch reactions_;
  bool active_ = true;
};

/// A parent's hold on a child machine. Letting go switches the child off at once, even if one of
/// its handlers is running and keeps it alive a moment longer. While the child's constructor and
/// destructor run, the holder is empty.
template <class Sm>
class Owned {
 public:
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  /// Deletes the present child, if any, and then creates a new one.
  template <class... Args>
  Sm& emplace(Args&&... args) {
    reset();
    child_ = Fenna::make<Sm>(std::forward<Args>(args)...);
    return *child_;
  }
  void reset() {
    if (const auto child = std::exchange(child_, nullptr)) child->hasNotificationActiveIs(false);
  }

  const Fenna::Ptr<Sm>& ptr() const { return child_; }
  Sm* operator->() const { return child_.get(); }
  Sm& operator*() const { return *child_; }
  explicit operator bool() const { return bool(child_); }

 private:
  Fenna::Ptr<Sm> child_;
};

/// Child machines by key, each held like an Owned one.
template <class K, class Sm>
class OwnedMap : private Table<K, Fenna::Ptr<Sm>> {
  using Base = Table<K, Fenna::Ptr<Sm>>;

 public:
  OwnedMap() = default;
  OwnedMap(const OwnedMap&) = delete;
  OwnedMap& operator=(const OwnedMap&) = delete;
  ~OwnedMap() { clear(); }

  using Base::begin, Base::end, Base::keys, Base::empty, Base::size, Base::contains, Base::get;

  template <class... Args>
  Fenna::Ptr<Sm> emplace(K key, Args&&... args) {
    erase(key);
    auto child = Fenna::make<Sm>(std::forward<Args>(args)...);
    Base::put(key, child);
    return child;
  }
  void erase(const K& key) {
    if (const auto child = Base::take(key)) (*child)->hasNotificationActiveIs(false);
  }
  void clear() {
    while (!empty()) erase(Base::items().begin()->first);
  }
};

}  // namespace Vek
