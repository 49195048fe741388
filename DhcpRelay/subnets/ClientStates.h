// What an interface remembers of its clients. Each state counts as one host of its family for as
// long as it exists, and expires when its client has been silent for kExpiryTime.
#pragma once

#include "DhcpRelay/subnets/Subnets.h"
#include "platform/runtime/TimerWheel.h"

namespace Ip::Helper::DhcpRelay {

template <class Family>
struct AllSubnetsState {
  /// A client retransmits twice before it is tried on another subnet.
  static constexpr U8 kRequestsPerGateway = 3;
  static constexpr const char* kCreationTrace = " Number of all subnets hosts: ";
  static constexpr const char* kExpiryTrace = " deleting all subnets state for client: ";

  typename Subnets<Family>::Gateway gatewayAddress;
  /// Wraps. Both 255 and 0 are multiples of 3, so the gateway then moves twice running.
  U8 unAckedReqs = 0;

  bool isDueToMove() const { return unAckedReqs % kRequestsPerGateway == 0; }
};

template <class Family, class State>
class ClientStates {
 public:
  using Key = typename Subnets<Family>::ClientKey;
  static constexpr Fenna::Duration kExpiryTime = 600;

  class Client : public State {
   public:
    template <class Handler>
    Client(const ClientStates& states, Handler handleTimer)
        : expiryTimer_(states.owner_, states.timerWheel_, handleTimer) {}

    void restartExpiry() { expiryTimer_.timeMinIs(Vek::System::currentTime() + kExpiryTime); }

   private:
    Moro::Timer expiryTimer_;
  };

  ClientStates(Vek::Reactor& owner, Fenna::Ptr<const Moro::TimerWheel> timerWheel,
               Fenna::Ptr<CounterStatus> counterStatus)
      : owner_(owner),
        timerWheel_(std::move(timerWheel)),
        counterStatus_(std::move(counterStatus)) {}
  ClientStates(const ClientStates&) = delete;
  ClientStates& operator=(const ClientStates&) = delete;
  ~ClientStates() { numHostsIs(numHosts() - U32(clients_.size())); }

  Client* find(const Key& key) {
    const auto found = clients_.find(key);
    return found == clients_.end() ? nullptr : &found->second;
  }

  /// For a client that has no state. Null while the family has its maximum of hosts, and for an
  /// overlong key.
  Client* create(const Key& key, const Pelko::IntfId& intf) {
    if (!Subnets<Family>::canFollow(key)) {
      TRACE(3, " client identifier too long for a client state on {}", intf);
      return nullptr;
    }
    const U32 max = ((*counterStatus_).*Subnets<Family>::numHostsMax).get();
    if (numHosts() >= max) {
      TRACE(3, " numAllSubnetsHosts(): {}, numAllSubnetsHostsMax: {}", numHosts(), max);
      return nullptr;
    }
    TRACE(3, " creating client state for {} on {}", key, intf);
    TRACE(3, " creating an expiry timer");
    const auto handleTimer = [this, key] {
      TRACE(2, "{}{}", State::kExpiryTrace, key);
      erase(key);
    };
    numHostsIs(numHosts() + 1, State::kCreationTrace);
    return &clients_.try_emplace(key, *this, handleTimer).first->second;
  }

  /// False if the client had no state.
  bool erase(const Key& key) {
    if (clients_.erase(key) == 0) return false;
    numHostsIs(numHosts() - 1);
    return true;
  }

 private:
  static constexpr const char* kTraceHandle = kAllSubnetsTraceHandle;

  U32 numHosts() const { return ((*counterStatus_).*Subnets<Family>::numHosts).get(); }
  void numHostsIs(U32 count, const char* trace = " Number of all subnets hosts: ") {
    TRACE(3, "{}{}", trace, count);
    ((*counterStatus_).*Subnets<Family>::numHosts).is(count);
  }

  Vek::Reactor& owner_;
  Fenna::Ptr<const Moro::TimerWheel> timerWheel_;
  Fenna::Ptr<CounterStatus> counterStatus_;
  // Ordered, not hashed: clients choose their keys.
  std::map<Key, Client> clients_;
};

}  // namespace Ip::Helper::DhcpRelay
