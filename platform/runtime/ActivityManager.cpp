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

constexpr int kEventsPerTurn = 64;
constexpr U64 kAlarmId = 0;  // No watch has it.
// Keeps a far deadline within epoll's int of milliseconds.
constexpr Fenna::Duration kLongestWait = 3600;

/// Takes the handler by value, since it may destroy the object that holds it.
void run(Reactor& owner, std::function<void()> handler) {  // NOLINT(performance-*)
  if (!owner.hasNotificationActive()) return;
  const Fenna::Ptr<Reactor> keepAlive = &owner;
  try {
    handler();
  } catch (const std::exception& error) {
    logError("internal error: {}", error.what());
  }
}

}  // namespace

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

void FdWatch::start(int fd, U32 events) {
  ActivityManager& loop = activityManager();
  const bool known = fd == fd_;
  if (!known) {
    stop();
    id_ = loop.nextSerial_++;
  }
  epoll_event event{.events = events, .data = {.u64 = id_}};
  if (epoll_ctl(loop.epoll_.get(), known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) < 0) {
    throw Errno("cannot watch a descriptor");
  }
  fd_ = fd;
  loop.watches_[id_] = this;
  if (first_ && !known) loop.firstWatches_.push_back(this);
}

void FdWatch::stop() {
  if (fd_ < 0) return;
  ActivityManager& loop = activityManager();
  epoll_ctl(loop.epoll_.get(), EPOLL_CTL_DEL, std::exchange(fd_, -1), nullptr);
  loop.watches_.erase(id_);
  std::erase(loop.firstWatches_, this);
}

ActivityManager::ActivityManager()
    : epoll_(epoll_create1(EPOLL_CLOEXEC), "epoll_create1"),
      alarm_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC), "timerfd_create") {
  epoll_event event{.events = EPOLLIN | EPOLLET, .data = {.u64 = kAlarmId}};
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
  if (alarmTime_ == Fenna::kNever || nextDeadline() < alarmTime_) {
    const Fenna::Duration wait = std::min(untilTimer, kLongestWait);
    alarmTime_ = std::min(nextDeadline(), now + kLongestWait);
    const auto nanoseconds = S64(wait * 1e9) + 1;
    const itimerspec once{
        .it_value = {time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)}};
    timerfd_settime(alarm_.get(), 0, &once, nullptr);
  }
  return -1;
}

bool ActivityManager::runOnce(Fenna::Duration maxWait) {
  std::array<epoll_event, kEventsPerTurn> events;
  const int ready =
      epoll_wait(epoll_.get(), events.data(), kEventsPerTurn, millisecondsToWait(maxWait));
  // A full turn may have left out a descriptor that was ready: those that go first then all run,
  // and read nothing if nothing waits.
  const bool full = ready == kEventsPerTurn;
  for (const U64 firstId : firstIds(events, ready, full)) {
    const auto found = watches_.find(firstId);
    if (found != watches_.end()) run(found->second->owner_, found->second->handler_);
  }
  for (int i = 0; i < ready; ++i) {
    const U64 id = events[i].data.u64;
    if (id == kAlarmId) alarmTime_ = Fenna::kNever;
    const auto found = watches_.find(id);
    if (found != watches_.end() && !found->second->first_) {
      run(found->second->owner_, found->second->handler_);
    }
  }
  return runDueTimers() || ready > 0;
}

const std::vector<U64>& ActivityManager::firstIds(std::span<const epoll_event> events, int ready,
                                                  bool all) {
  // Kept from turn to turn, so that a turn allocates nothing.
  firstIds_.clear();
  for (const FdWatch* watch : firstWatches_) {
    const bool isReady =
        std::any_of(events.begin(), events.begin() + ready,
                    [&](const epoll_event& event) { return event.data.u64 == watch->id_; });
    if (all || isReady) firstIds_.push_back(watch->id_);
  }
  return firstIds_;
}

bool ActivityManager::runDueTimers() {
  // A timer armed by one of these handlers waits for the next turn, so packets are never starved.
  const U64 firstNewcomer = nextSerial_;
  const Fenna::Duration now = System::currentTime();
  bool ran = false;
  while (nextDeadline() <= now && timers_.begin()->first.second < firstNewcomer) {
    Timer& timer = *timers_.begin()->second;
    timer.timeMinIs(Fenna::kNever);
    run(timer.owner_, timer.handler_);
    ran = true;
  }
  return ran;
}

ActivityManager& activityManager() {
  static auto* const loop = new ActivityManager;  // Outlives every static that holds a timer.
  return *loop;
}

}  // namespace Vek
