#include "host/KernelRouteTable.h"

#include <cstring>

#include "platform/runtime/Log.h"

namespace Host {
namespace {

// The answers to a batch that fails whole must fit the socket's buffer and one reading of it.
constexpr std::size_t kBatchSize = 128;

}  // namespace

KernelRouteTable::KernelRouteTable(Inputs inputs) : in_(std::move(inputs)) {
  on(in_.routeInputs, &Routing::VrfRouteInputs::entityAttr, &KernelRouteTable::handleRouteInput);
  handleRouteInput();
}

const Routing::Via* KernelRouteTable::wanted(const Pelko::Ip6Prefix& prefix) const {
  return input_ ? input_->route().find(prefix) : nullptr;
}

void KernelRouteTable::handleRouteInput() {
  input_ = in_.routeInputs->entity(Routing::kDhcpInputName);
  inputWatch_.clear();
  on(inputWatch_, input_, &Routing::RouteInput::routeAttr, &KernelRouteTable::handleRoute);
  inDoubt_ = true;
  apply_.scheduleTask();
}

void KernelRouteTable::handleRoute(const Pelko::Ip6Prefix& prefix,
                                   const std::optional<Routing::Via>& previous) {
  if (inDoubt_) return;
  changed_.insert(refused_.extract(prefix));
  changed_.try_emplace(prefix, previous);
  apply_.scheduleTask();
}

Routing::Via KernelRouteTable::viaOf(const KernelRoute& route) const {
  Routing::Via held{.hop = route.gateway};
  if (held.hop.isLinkLocal()) held.intfId = in_.kni->interface(route.ifIndex).deviceName;
  return held;
}

/// A link that goes down takes its routes with it; another program may remove or replace them.
void KernelRouteTable::handleEvents() {
  const bool complete = socket_->readEvents({
      .routeLost =
          [this](const Pelko::Ip6Prefix& prefix) {
            refused_.erase(prefix);
            changed_[prefix] = std::nullopt;
          },
      .routeChanged =
          [this](const KernelRoute& route) {
            refused_.erase(route.prefix);
            changed_[route.prefix] = viaOf(route);
          },
      .linksChanged =
          [this] {
            if (!refused_.empty()) retry_.scheduleTaskDelay(kFirstRetryDelay);
          },
  });
  if (!complete) {
    inDoubt_ = true;
    eventWatch_.start(socket_->eventFd());
  }
  if (inDoubt_ || !changed_.empty()) apply_.scheduleTask();
}

void KernelRouteTable::retryLater() {
  if (retry_.scheduled()) return;
  retry_.scheduleTaskDelay(retryDelay_);
  retryDelay_ = std::min(2 * retryDelay_, kLongestRetryDelay);
}

void KernelRouteTable::handleRetry() {
  if (std::exchange(conflict_, false)) inDoubt_ = true;
  changed_.merge(refused_);
  apply_.scheduleTask();
}

void KernelRouteTable::apply() {
  try {
    if (!socket_) eventWatch_.start(socket_.emplace(in_.netNs).eventFd());
    if (inDoubt_) compareWithKernel();
    do {
      sendBatch();
    } while (!changed_.empty() && !apply_.taskShouldYield());
  } catch (const Vek::Errno& error) {
    Vek::logError("routes of namespace {}: {}", in_.netNs, error.what());
    eventWatch_.stop();
    socket_.reset();
    inDoubt_ = true;
    return retryLater();
  }
  if (!changed_.empty()) return apply_.scheduleTask();
  if (refused_.empty() && !conflict_) retryDelay_ = kFirstRetryDelay;
}

void KernelRouteTable::compareWithKernel() {
  TRACE(1, "reading the routes of namespace {}", in_.netNs);
  changed_.clear();
  refused_.clear();
  std::vector<Pelko::Ip6Prefix> found;
  const bool complete = socket_->dump([&](const KernelRoute& route) {
    const Routing::Via held = viaOf(route);
    const Routing::Via* via = wanted(route.prefix);
    if (!via || *via != held) changed_[route.prefix] = held;
    found.push_back(route.prefix);
  });
  if (!complete) throw Vek::Errno("they changed while they were read", EAGAIN);
  inDoubt_ = false;
  if (!input_) return;
  std::sort(found.begin(), found.end());
  for (const Pelko::Ip6Prefix& prefix : input_->route().keys()) {
    if (!std::binary_search(found.begin(), found.end(), prefix)) changed_[prefix] = std::nullopt;
  }
}

void KernelRouteTable::sendBatch() {
  using enum RouteRequest::Action;
  Held batch;
  std::vector<RouteRequest> requests;
  while (!changed_.empty() && batch.size() < kBatchSize) {
    const auto& [prefix, held] = *batch.insert(changed_.extract(changed_.begin())).position;
    const Routing::Via* via = wanted(prefix);
    if (via && held == *via) continue;
    const U32 ifIndex = via ? in_.kni->interfaceByDeviceName(via->intfId.stringValue()).ifIndex : 0;
    if (!via) {
      requests.push_back({remove, {prefix}});
    } else if (ifIndex == 0 && !via->intfId.empty()) {
      refuse(prefix, held, ENODEV);
    } else {
      requests.push_back({held ? replace : create, {prefix, via->hop, ifIndex}});
    }
  }
  socket_->send(requests);
  for (const auto& [action, route, error] : requests) {
    const bool goneAlready = action == remove && error == ESRCH;
    if (error != 0 && !goneAlready) refuse(route.prefix, batch.at(route.prefix), error);
  }
}

void KernelRouteTable::refuse(const Pelko::Ip6Prefix& prefix,
                              const std::optional<Routing::Via>& held, int error) {
  TRACE(1, "route to {} refused: {}", prefix, std::strerror(error));
  if (retryDelay_ == kFirstRetryDelay) {
    Vek::logWarning("the kernel refuses the route to {}: {}; trying again", prefix,
                    std::strerror(error));
  }
  refused_[prefix] = held;
  if (held && wanted(prefix)) {
    // The old next hop is no longer the prefix's holder, and must not get its traffic meanwhile.
    RouteRequest removal{RouteRequest::Action::remove, {prefix}};
    socket_->send({&removal, 1});
    if (removal.error == 0 || removal.error == ESRCH) refused_[prefix] = std::nullopt;
  }
  if (error == EEXIST) conflict_ = true;
  retryLater();
}

}  // namespace Host
