// One lookup of a name's IPv4 addresses: c-ares on the event loop. Each lookup has a channel of its
// own, so it follows the machine's resolver configuration as it is then.
#pragma once

#include <set>

#include "platform/net/Address.h"
#include "platform/runtime/ActivityManager.h"

struct ares_addrinfo;
struct ares_channeldata;

namespace Dinsel {

class HostLookup : public Vek::Reactor {
 public:
  struct Answer {
    /// None when nobody answered; empty when the answer is that there is no address.
    std::optional<std::set<Pelko::IpAddr>> addresses;
    Fenna::Duration lifetime = 0;
    /// Why there is no address.
    std::string error;
  };

  /// `done` runs once, from the event loop, and may delete the lookup. Deleting it earlier cancels.
  HostLookup(const Fenna::String& hostname, std::function<void(const Answer&)> done);
  ~HostLookup() override;

 private:
  static void socketStateIs(void* self, int fd, int readable, int writable);
  static void resultIs(void* self, int status, int timeouts, ares_addrinfo* result);

  void handleSocket(int fd);
  void handleTimer();
  void armTimer();

  std::function<void(const Answer&)> done_;
  std::optional<Answer> answer_;
  ares_channeldata* channel_ = nullptr;
  std::map<int, Vek::FdWatch> sockets_;
  Vek::Timer timer_{*this, &HostLookup::handleTimer};
};

}  // namespace Dinsel
