/*
 * Picks the leased addresses and prefixes out of a raw DHCPv6 message. parseMsgForRouteInstall
 * unwraps the relay envelopes, checks that the inner message is the wanted one, then has readLease
 * turn the sub-options of each accepted identity association into Delegations. clientDuid supplies
 * the client's identifier beside them. Nothing is kept between calls.
 */
#include "DhcpRelay/delegation/Delegations.h"

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/dhcp/Dhcp6Duid.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using namespace DhcpLib;

// In a DUID-LLT two bytes of DUID type and two of hardware type come before the four-byte time, so
// the time fills bytes 4 to 7.
constexpr std::size_t kLltTimeOffset = 4;
constexpr std::size_t kLltTimeBytes = 4;

Fenna::Bytes clientDuid(const Dhcp6Message& message) {
  const auto clientId = message.options().find(Dhcp6OptType::clientId);
  if (!clientId) {
    TRACE(5, "ClientId option doesn't exist.");
    return {};
  }
  Fenna::Bytes duid(clientId->data().begin(), clientId->data().end());
  // The size test runs first, so the type is read and the time cleared only when all 8 bytes are
  // there; a shorter DUID is kept as it came.
  if (duid.size() >= kLltTimeOffset + kLltTimeBytes && *clientId->body<Pelko::Be16>() == kDuidLlt) {
    std::fill_n(duid.begin() + kLltTimeOffset, kLltTimeBytes, 0);
  }
  TRACE(5, "ClientId option found. Duid: {}", duid);
  return duid;
}

/// One sub-option of an IA_NA or IA_PD.
std::optional<Delegation> readLease(Dhcp6OptType iaType, U32 iaid, const Dhcp6Option& option) {
  const auto* address = option.body<Dhcp6IaAddr>();
  if (iaType == Dhcp6OptType::iaNa && option.optType() == Dhcp6OptType::iaAddr && address) {
    TRACE(5, "IA Address Option found. ");
    return Delegation{{address->address, Pelko::Ip6Addr::kBits}, iaid, address->validLifetime};
  }
  const auto* given = option.body<Dhcp6IaPfx>();
  if (iaType == Dhcp6OptType::iaPd && option.optType() == Dhcp6OptType::iaPrefix && given) {
    TRACE(5, "IAPD Prefix Option found. ");
    const auto prefix = Pelko::Ip6Prefix::of(given->prefix, given->prefixLen);
    if (prefix) return Delegation{*prefix, iaid, given->validLifetime};
    TRACE(2, "Skipping invalid prefix {}/{}", given->prefix, given->prefixLen);
    return std::nullopt;
  }
  TRACE(5, "Skipping opt: {} len: {}", option.optType(), option.data().size());
  return std::nullopt;
}

}  // namespace

std::optional<Delegations> parseMsgForRouteInstall(Fenna::ByteView bytes, Dhcp6MsgType wanted,
                                                   Dhcp6RouteType routeType) {
  const auto envelope =
      wanted == Dhcp6MsgType::reply ? Dhcp6MsgType::relayRepl : Dhcp6MsgType::relayForw;
  const auto outer = Dhcp6Message::parse(bytes);
  const auto message = outer ? outer->innermost(envelope) : std::nullopt;
  const bool skipIana = routeType == Dhcp6RouteType::pd;
  if (!message || message->msgType() != wanted ||
      (!message->options().find(Dhcp6OptType::iaPd) &&
       (skipIana || !message->options().find(Dhcp6OptType::iaNa)))) {
    TRACE(5, "No PD/IANA options in the DHCP message. Nothing to install");
    return std::nullopt;
  }
  TRACE(5, " Found release/reply header");

  Delegations delegations{.duid = clientDuid(*message)};
  for (const Dhcp6Option& option : message->options()) {
    const bool isIana = option.optType() == Dhcp6OptType::iaNa && !skipIana;
    // IA_NA and IA_PD begin with the same fixed fields, IAID, T1 and T2, so one type reads both
    // and tells where the sub-options start.
    const auto* ia = option.body<Dhcp6Iana>();
    if (!ia || (!isIana && option.optType() != Dhcp6OptType::iaPd)) continue;
    TRACE(5, "{} option, len: {}", isIana ? "IANA" : "IAPD", option.data().size());
    for (const Dhcp6Option& sub : option.subOptions<Dhcp6Iana>()) {
      if (const auto lease = readLease(option.optType(), ia->iaid, sub)) {
        delegations.items.push_back(*lease);
      }
    }
  }
  // An association without a usable lease still gives a result, with no items; nullopt is kept for
  // a message that is not the wanted one or has no accepted association.
  return delegations;
}

}  // namespace Ip::Helper::DhcpRelay
