#include "platform/runtime/Signal.h"

#include "platform/runtime/Reactor.h"

namespace Vek {
namespace {

U64 nextSerial = 0;

/// Where one delivery stands. Deliveries nest, so the cursors form a stack, and a subscription
/// that leaves moves on every cursor that was about to call it.
struct Cursor {
  explicit Cursor(Subscription* first) : next(first), outer(innermost) { innermost = this; }
  ~Cursor() { innermost = outer; }

  static inline Cursor* innermost = nullptr;
  Subscription* next;
  Cursor* outer;
};

}  // namespace

Subscription::Subscription(const Signal& signal, Reactor& owner)
    : signal_(&signal), owner_(&owner), serial_(nextSerial++) {
  if (!signal.first_) {
    signal.first_ = this;
    return;
  }
  next_ = signal.first_;
  previous_ = next_->previous_;
  previous_->next_ = next_->previous_ = this;
}

void Subscription::cancel() {
  if (!signal_) return;
  for (Cursor* cursor = Cursor::innermost; cursor; cursor = cursor->outer) {
    if (cursor->next == this) cursor->next = next_ == signal_->first_ ? nullptr : next_;
  }
  if (signal_->first_ == this) signal_->first_ = next_ == this ? nullptr : next_;
  previous_->next_ = next_;
  next_->previous_ = previous_;
  signal_ = nullptr;
}

Signal::~Signal() {
  while (first_) first_->Subscription::cancel();
}

void Signal::announce(const void* key, const void* previous) const {
  if (entity_->tap_) entity_->tap_->changed(*this, key, previous);
  if (!first_ && !entity_->anyAttr.first_) return;
  const Fenna::Ptr<const Entity> notifier = entity_;
  deliver(key, previous);
  // Asked after the delivery, which may have subscribed to it.
  if (notifier->anyAttr.first_) notifier->anyAttr.deliver(nullptr, nullptr);
}

void Signal::deliver(const void* key, const void* previous) const {
  // Who subscribes during the delivery has seen the new value already, and is left out.
  const U64 firstNewcomer = nextSerial;
  Cursor cursor(first_);
  while (cursor.next && cursor.next->serial_ < firstNewcomer) {
    Subscription* const current = cursor.next;
    cursor.next = current->next_ == first_ ? nullptr : current->next_;
    if (!current->owner_->hasNotificationActive()) continue;
    const Fenna::Ptr<Reactor> owner = current->owner_;
    const Fenna::Ptr<Subscription> running = current;
    running->call(key, previous);
  }
}

}  // namespace Vek
