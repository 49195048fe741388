#include "platform/runtime/ActivityManager.h"

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/runtime/Log.h"

namespace Vek {
namespace {

static_assert(FdWatch::kReadable == EPOLLIN && FdWatch::kUrgent == EPOLLPRI &&
              FdWatch::kWritable == EPOLLOUT);

constexpr int kEventsPerTurn = 64;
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
  if (armed()) loop.timers_.erase(slot_);
  slot_ = {deadline, loop.nextSerial_++};
  if (armed()) loop.timers_.emplace(slot_, this);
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
}

void FdWatch::stop() {
  if (fd_ < 0) return;
  ActivityManager& loop = activityManager();
  epoll_ctl(loop.epoll_.get(), EPOLL_CTL_DEL, std::exchange(fd_, -1), nullptr);
  loop.watches_.erase(id_);
}

ActivityManager::ActivityManager() : epoll_(epoll_create1(EPOLL_CLOEXEC), "epoll_create1") {}

Fenna::Duration ActivityManager::nextDeadline() const {
  return timers_.empty() ? Fenna::kNever : timers_.begin()->first.first;
}

bool ActivityManager::runOnce(Fenna::Duration maxWait) {
  const auto wait = std::min({maxWait, nextDeadline() - System::currentTime(), kLongestWait});
  std::array<epoll_event, kEventsPerTurn> events;
  const int ready = epoll_wait(epoll_.get(), events.data(), kEventsPerTurn,
                               int(std::ceil(std::max(wait, 0.0) * 1000)));
  for (int i = 0; i < ready; ++i) {
    const auto found = watches_.find(U64(events[i].data.u64));
    if (found != watches_.end()) run(found->second->owner_, found->second->handler_);
  }
  return runDueTimers() || ready > 0;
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
