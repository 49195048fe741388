/*
 * Chooses a gateway for renewing clients, starting at the most specific subnet that holds their
 * address and moving on when requests go unanswered. getGatewayIpForRenewPkt finds or creates the
 * client's state; renewCountIs counts the request and may move the stored gateway for the next
 * one. These states are kept apart from the base class's own, but use its subnet table.
 */
#include "DhcpRelay/subnets/DhcpRelayAllSubnetsIntfSmv6.h"

namespace Ip::Helper::DhcpRelay {

DhcpRelayAllSubnetsIntfSmv6::DhcpRelayAllSubnetsIntfSmv6(const Inputs& inputs)
    : AllSubnetsIntfSm(inputs), renewingClients_(*this, inputs.timerWheel, inputs.counterStatus) {}

auto DhcpRelayAllSubnetsIntfSmv6::getGatewayIpForRenewPkt(const ClientKey& key, const Addr& iaAddr)
    -> Gateway {
  if (iaAddr.isZero()) return {};
  auto* client = renewingClients_.find(key);
  if (!client) {
    const Gateway match = getLongestMatchingPrefix(iaAddr);
    // An address outside the interface's subnets gets no state, and so takes up no host in the
    // count.
    if (match != Gateway{}) client = renewingClients_.create(key, ipIntfStatus()->intfId());
    if (!client) return {};
    client->savedIaAddr = iaAddr;
    client->gatewayAddress = match;
  }

  const Gateway gateway = client->gatewayAddress;
  if (iaAddr == client->savedIaAddr) {
    TRACE(3, " using previous linkAddr {}", gateway);
  } else {
    TRACE(1, " iaAddr changed for {}", key);
    if (const Gateway match = getLongestMatchingPrefix(iaAddr); match != Gateway{}) {
      // The reset must precede the two assignments: a count of 0 is due to move, and
      // moveToNextSubnet would otherwise replace the new match.
      renewCountIs(key, *client, 0);
      client->savedIaAddr = iaAddr;
      client->gatewayAddress = match;
      return match;
    }
  }
  // Also reached when a changed address matches no subnet: the old gateway and saved address serve
  // on, and the request counts as unanswered.
  renewCountIs(key, *client, client->unAckedReqs + 1);
  return gateway;
}

void DhcpRelayAllSubnetsIntfSmv6::renewCountIs(const ClientKey& key,
                                               RenewingClients::Client& client, U8 count) {
  if (std::exchange(client.unAckedReqs, count) == count) return;
  TRACE_ENTRY(" unAckedReqs: {}", count);
  if (client.isDueToMove()) moveToNextSubnet(key, client);
  TRACE(3, " resetting the smart relay expiry timer for {} to {} seconds.", key,
        RenewingClients::kExpiryTime);
  client.restartExpiry();
}

void DhcpRelayAllSubnetsIntfSmv6::moveToNextSubnet(const ClientKey& key,
                                                   AllSubnetsRenewStatev6& state) const {
  // With a /64 inside a /48, three requests go to the /64 and the next three to the /48; that has
  // no parent, so the choice returns to the /64.
  auto next = subnets_.parentOf(state.gatewayAddress);
  if (!next) {
    TRACE(4, " reset renew address to the most specific");
    next = subnets_.longestMatch(state.savedIaAddr);
  }
  if (next) {
    TRACE(4, " set new renew address to {}", *next);
    state.gatewayAddress = *next;
  } else {
    TRACE(4, " no renew address found for {}", key);
  }
}

}  // namespace Ip::Helper::DhcpRelay
