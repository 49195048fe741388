#include "platform/runtime/ActivityManager.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/runtime/Log.h"

namespace Vek {
namespace {

static_assert(FdWatch::kReadable == EPOLLIN && FdWatch::kUrgent == EPOLLPRI &&
              FdWatch::kWritable == EPOLLOUT);

// Keeps a far deadline within epoll's int of milliseconds.
constexpr Fenna::Duration kLongestWait = 3600;

}  // namespace

Timer::~Timer() {
  timeMinIs(Fenna::kNever);
  activityManager().destroyed(this);
}

void Timer::timeMinIs(Fenna::Duration deadline) {
  if (std::isnan(deadline)) deadline = Fenna::kNever;
  if (deadline == timeMin()) return;
  ActivityManager& loop = activityManager();
  if (slot_) loop.timers_.erase(*std::exchange(slot_, std::nullopt));
  if (deadline == Fenna::kNever) return;
  // A renewed lease usually ends after all the others.
  slot_ =
      loop.timers_.emplace_hint(loop.timers_.end(), std::pair(deadline, loop.nextSerial_++), this);
}

FdWatch::~FdWatch() {
  stop();
  activityManager().destroyed(this);
}

void FdWatch::start(int fd, U32 events) {
  ActivityManager& loop = activityManager();
  const bool known = fd == fd_;
  if (!known) {
    stop();
    id_ = loop.enter(*this);
  }
  epoll_event event{.events = events, .data = {.u64 = id_}};
  if (epoll_ctl(loop.epoll_.get(), known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) < 0) {
    if (!known) loop.leave(std::exchange(id_, ActivityManager::kNoWatch));
    throw Errno("cannot watch a descriptor");
  }
  fd_ = fd;
  if (first_ && !known) loop.firstWatches_.push_back(this);
}

void FdWatch::stop() {
  if (fd_ < 0) return;
  ActivityManager& loop = activityManager();
  epoll_ctl(loop.epoll_.get(), EPOLL_CTL_DEL, std::exchange(fd_, -1), nullptr);
  std::erase(loop.firstWatches_, this);
  loop.leave(std::exchange(id_, ActivityManager::kNoWatch));
}

ActivityManager::ActivityManager()
    : epoll_(epoll_create1(EPOLL_CLOEXEC), "epoll_create1"),
      alarm_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC), "timerfd_create") {
  epoll_event event{.events = EPOLLIN | EPOLLET, .data = {.u64 = kNoWatch}};
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, alarm_.get(), &event) < 0) throw Errno("epoll_ctl");
}

Fenna::Duration ActivityManager::nextDeadline() const {
  return timers_.empty() ? Fenna::kNever : timers_.begin()->first.first;
}

int ActivityManager::millisecondsToWait(Fenna::Duration maxWait) {
  const Fenna::Duration now = System::currentTime();
  const Fenna::Duration untilTimer = nextDeadline() - now;
  if (untilTimer <= 0) return 0;
  if (maxWait != Fenna::kNever)
    return int(std::ceil(std::min({maxWait, untilTimer, kLongestWait}) * 1000));
  // An alarm that rings too soon does no harm, so it is left alone when its timer moves on.
  const Fenna::Duration wait = std::min(untilTimer, kLongestWait);
  alarmTime_ = std::min(nextDeadline(), now + kLongestWait);
  const auto nanoseconds = S64(wait * 1e9) + 1;
  const itimerspec once{
      .it_value = {time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)}};
  timerfd_settime(alarm_.get(), 0, &once, nullptr);
  return -1;
}

bool ActivityManager::runOnce(Fenna::Duration maxWait) {
  // While the alarm is set to ring by the first deadline, a turn reads no clock: no timer was due
  // when it began to wait, and one that falls due later rings the alarm, and so starts a turn.
  const auto alarmInTime = [&] { return maxWait == Fenna::kNever && alarmTime_ <= nextDeadline(); };
  const int ready = epoll_wait(epoll_.get(), events_.data(), kEventsPerTurn,
                               alarmInTime() ? -1 : millisecondsToWait(maxWait));
  const std::span turn(events_.data(), std::size_t(std::max(ready, 0)));
  // A full turn may have left out a descriptor that was ready: those that go first then all run,
  // and read nothing if nothing waits.
  const bool full = ready == kEventsPerTurn;
  firstOfTurn_.clear();
  if (full) {
    for (const FdWatch* watch : firstWatches_) firstOfTurn_.push_back(watch->id_);
  }
  // The events are packed: their ids are read by value.
  for (const epoll_event& event : turn) {
    const U64 id = event.data.u64;
    if (id == kNoWatch) alarmTime_ = Fenna::kNever;
    const FdWatch* watch = watchOf(id);
    if (watch && watch->first_ && !full) firstOfTurn_.push_back(id);
  }
  for (const U64 id : firstOfTurn_) {
    if (FdWatch* watch = watchOf(id)) run(watch->owner_, watch->handler_, watch);
  }
  for (const epoll_event& event : turn) {
    FdWatch* watch = watchOf(U64{event.data.u64});
    if (watch && !watch->first_) run(watch->owner_, watch->handler_, watch);
  }
  // The handlers may have armed a timer before the alarm, and a ring makes the alarm unset.
  return (!alarmInTime() && runDueTimers()) || ready > 0;
}

U64 ActivityManager::enter(FdWatch& watch) {
  if (freeSlots_.empty()) {
    freeSlots_.push_back(U32(slots_.size()));
    slots_.emplace_back();
  }
  const U32 index = freeSlots_.back();
  freeSlots_.pop_back();
  Slot& slot = slots_[index];
  slot.watch = &watch;
  return U64{slot.generation} << 32 | index;
}

void ActivityManager::leave(U64 id) {
  Slot& slot = slots_[U32(id)];
  slot.watch = nullptr;
  ++slot.generation;
  freeSlots_.push_back(U32(id));
}

FdWatch* ActivityManager::watchOf(U64 id) const {
  const U32 index = U32(id);
  if (id == kNoWatch || index >= slots_.size()) return nullptr;
  const Slot& slot = slots_[index];
  return slot.generation == U32(id >> 32) ? slot.watch : nullptr;
}

bool ActivityManager::runDueTimers() {
  // A timer armed by one of these handlers waits for the next turn, so packets are never starved.
  const U64 firstNewcomer = nextSerial_;
  const Fenna::Duration now = System::currentTime();
  bool ran = false;
  while (nextDeadline() <= now && timers_.begin()->first.second < firstNewcomer) {
    Timer& timer = *timers_.begin()->second;
    timer.timeMinIs(Fenna::kNever);
    run(timer.owner_, timer.handler_, &timer);
    ran = true;
  }
  return ran;
}

void ActivityManager::run(Reactor& owner, std::function<void()>& handler, const void* holder) {
  if (!owner.hasNotificationActive()) return;
  const Fenna::Ptr<Reactor> keepAlive = &owner;
  // Swapped out, not copied: a handler of a few words moves as they do, with no call.
  std::function<void()> running;
  running.swap(handler);
  running_ = holder;
  try {
    running();
  } catch (const std::exception& error) {
    logError("internal error: {}", error.what());
  }
  if (running_ == holder) running.swap(handler);
  running_ = nullptr;
}

ActivityManager& activityManager() {
  static auto* const loop = new ActivityManager;  // Outlives every static that holds a timer.
  return *loop;
}

}  // namespace Vek
