// The machine of one interface with several subnets. It follows the interface's addresses, and
// chooses the gateway of each relayed request:
//
// - a client that names an address gets the gateway of the most specific subnet that holds it;
// - any other starts at the first address, and moves on after every third unanswered request.
//
// The request that completes the three still leaves with the old gateway.
#pragma once

#include "DhcpRelay/subnets/ClientStates.h"
#include "DhcpRelay/subnets/SubnetTable.h"

namespace Ip::Helper::DhcpRelay {

template <class Family>
class AllSubnetsIntfSm : public Vek::Reactor {
 public:
  using Addr = typename Family::Addr;
  using ClientKey = typename Subnets<Family>::ClientKey;
  using Gateway = typename Subnets<Family>::Gateway;

  struct Inputs {
    Fenna::Ptr<const Moro::TimerWheel> timerWheel;
    Fenna::Ptr<CounterStatus> counterStatus;
    Fenna::Ptr<const typename Layer3<Family>::IntfStatus> ipIntfStatus;
  };

  const auto& ipIntfStatus() const { return ipIntfStatus_; }

  /// Zero when no subnet of the interface contains `addr`.
  Gateway getLongestMatchingPrefix(const Addr& addr) const;

  /// Counts one request of the client. Zero when there is no room for another client.
  Gateway getGatewayIpForDiscoverPkt(const ClientKey& key);

  /// The client has been answered, and starts afresh. False if it had no state.
  bool dsrClientStateDel(const ClientKey& key) { return clients_.erase(key); }

 protected:
  static constexpr const char* kTraceHandle = kAllSubnetsTraceHandle;

  explicit AllSubnetsIntfSm(const Inputs& inputs);

  /// Brings the subnet table in line with what the status now says of one address.
  void handleAddrChange(const Gateway& addrWithMask);

  SubnetTable<Addr> subnets_;

 private:
  using Clients = ClientStates<Family, AllSubnetsState<Family>>;

  void unAckedReqsIs(const ClientKey& key, typename Clients::Client& client, U8 count);

  const Fenna::Ptr<const typename Layer3<Family>::IntfStatus> ipIntfStatus_;
  Clients clients_;
};

}  // namespace Ip::Helper::DhcpRelay
