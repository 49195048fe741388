/*
 * Picks a gateway for a client either by address, from a table of the interface's subnets, or by
 * how many of its requests went unanswered. Both paths rest on the IP status: address events
 * update the table, while the counting path asks the status itself whether a gateway still exists.
 * Changes to a client's count pass through unAckedReqsIs, which may move the gateway and restarts
 * the expiry.
 */
#include "DhcpRelay/subnets/AllSubnetsIntfSm.h"

namespace Ip::Helper::DhcpRelay {

template <class Family>
AllSubnetsIntfSm<Family>::AllSubnetsIntfSm(const Inputs& inputs)
    : ipIntfStatus_(inputs.ipIntfStatus), clients_(*this, inputs.timerWheel, inputs.counterStatus) {
  TRACE(3, " for interface {}", ipIntfStatus_->intfId());
  on(ipIntfStatus_, Subnets<Family>::addresses, &AllSubnetsIntfSm::handleAddrChange);
  // Addresses the interface already has go through the same handler, so lookups work from the
  // start.
  for (const Gateway& address : ((*ipIntfStatus_).*Subnets<Family>::addresses).get().keys()) {
    handleAddrChange(address);
  }
}

template <class Family>
void AllSubnetsIntfSm<Family>::handleAddrChange(const Gateway& addrWithMask) {
  TRACE_ENTRY(" address is: {}", addrWithMask);
  if (!Subnets<Family>::isCandidate(addrWithMask)) return;
  if (Subnets<Family>::holds(*ipIntfStatus_, addrWithMask)) {
    TRACE(3, " adding {} to prefix collection: {}", kIsV4<Family> ? "secondary IP" : "IP",
          addrWithMask);
    subnets_.add(addrWithMask);
  } else {
    TRACE(3, " removing from prefix collection: {}", addrWithMask);
    subnets_.remove(addrWithMask);
  }
}

template <class Family>
auto AllSubnetsIntfSm<Family>::getLongestMatchingPrefix(const Addr& addr) const -> Gateway {
  const Gateway match = subnets_.longestMatch(addr).value_or(Gateway{});
  TRACE(3, " found a match {} for requested IP address {}", match.subnet().address, addr);
  return match;
}

template <class Family>
auto AllSubnetsIntfSm<Family>::getGatewayIpForDiscoverPkt(const ClientKey& key) -> Gateway {
  auto* client = clients_.find(key);
  if (!client) {
    client = clients_.create(key, ipIntfStatus_->intfId());
    if (!client) return {};
    client->gatewayAddress = Subnets<Family>::firstGateway(*ipIntfStatus_);
    TRACE(3, " initialize the gateway address for packets from {} to {}", key,
          client->gatewayAddress.address);
  } else if (!Subnets<Family>::holds(*ipIntfStatus_, client->gatewayAddress)) {
    TRACE(3, " giaddr not found resetting discover count for {} on {}", key,
          ipIntfStatus_->intfId());
    // Zero is a multiple of 3, so going from a count of 2 to 0 also moves the client to the next
    // gateway. The request is then counted as 1, the first of three on the new one.
    unAckedReqsIs(key, *client, 0);
  }
  // Copied before counting, as the count may move the gateway. Starting at A, the third request
  // takes the count to 3 and stores B, yet still leaves with A; the fourth gets B.
  const Gateway gateway = client->gatewayAddress;
  unAckedReqsIs(key, *client, client->unAckedReqs + 1);
  return gateway;
}

template <class Family>
void AllSubnetsIntfSm<Family>::unAckedReqsIs(const ClientKey& key, typename Clients::Client& client,
                                             U8 count) {
  // An unchanged count neither moves the client nor restarts its timer. A newly counted request
  // does change it, even when 255 wraps to 0.
  if (std::exchange(client.unAckedReqs, count) == count) return;
  TRACE_ENTRY();
  if (client.isDueToMove()) {
    client.gatewayAddress = Subnets<Family>::nextGateway(*ipIntfStatus_, client.gatewayAddress);
    TRACE(3, " setting the gateway address for packets from {} to {}", key,
          client.gatewayAddress.address);
  }
  TRACE(3, " resetting the all subnets state expiry timer for {} to {} seconds.", key,
        Clients::kExpiryTime);
  client.restartExpiry();
}

template class AllSubnetsIntfSm<IPv4>;
template class AllSubnetsIntfSm<IPv6>;

}  // namespace Ip::Helper::DhcpRelay
