// Bindings from the messages that pass through the relay: a Reply adds, a Release frees.
#include "DhcpRelay/delegation/Delegations.h"
#include "DhcpRelay/delegation/PrefixDelegationSm.h"

namespace Ip::Helper::DhcpRelay {
namespace {

PrefixBindingAttrs attrsOf(const Delegation& delegation, const PrefixDelegationSm::Client& client) {
  return {.clientAddr = client.clientAddr,
          .iaid = delegation.iaid,
          .validLifeTime = delegation.validLifeTime,
          .vrfName = client.vrf};
}

}  // namespace

void PrefixDelegationSm::handleRelayReply(Fenna::ByteView message, Dhcp6RouteType setting,
                                          const Client& client) {
  if (setting == Dhcp6RouteType::off) return;
  const auto reply = parseMsgForRouteInstall(message, DhcpLib::Dhcp6MsgType::reply, setting);
  if (!reply) return;
  TRACE(4, " Found IAPD/IANA bindings in reply message.");

  for (const Delegation& delegation : reply->items) {
    // The server refuses the prefix to this client; that says nothing of who does hold it.
    if (delegation.validLifeTime == 0) {
      TRACE(3, "Prefix: {} has zero lifetime for {}", delegation.prefix, client.clientAddr);
      continue;
    }
    // Whatever this releases, the server's word is the latest.
    clientPrefixMap_.reconcile({delegation.prefix, client.intfId}, reply->duid, Side::local);
    store_.addBinding(client.intfId, delegation.prefix, attrsOf(delegation, client), reply->duid);
  }
}

void PrefixDelegationSm::handleRequest(Fenna::ByteView message, Dhcp6RouteType setting,
                                       const Client& client) {
  if (setting == Dhcp6RouteType::off) return;
  const auto release = parseMsgForRouteInstall(message, DhcpLib::Dhcp6MsgType::release, setting);
  if (!release) return;
  TRACE(4, " Found IAPD/IANA bindings in release message.");

  for (const Delegation& delegation : release->items) {
    const auto held = store_.getPrefixBinding(client.intfId, delegation.prefix);
    if (held && !held->duid().empty() && held->duid() != release->duid) {
      TRACE(2, "Not releasing prefix {} duid mismatch", delegation.prefix);
      TRACE(2, "Existing Duid {} New Duid {}", held->duid(), release->duid);
      continue;
    }
    // A DUID is seen by every host of the link; the client's address is where its route leads.
    if (held && held->addrAttrs().clientAddr != client.clientAddr) {
      TRACE(2, "Not releasing prefix {}: released from {}, held by {}", delegation.prefix,
            client.clientAddr, held->addrAttrs().clientAddr);
      continue;
    }
    store_.releaseBinding(client.intfId, delegation.prefix, attrsOf(delegation, client),
                          release->duid);
  }
}

}  // namespace Ip::Helper::DhcpRelay
