// The bindings in the state dump: the relay's own, the MLAG peer's, and those in the file.
#include "DhcpRelay/delegation/PrefixDelegationPersistenceSm.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using IntfPrefixBindings = std::map<Pelko::Ip6Prefix, PrefixBindingAttrs>;
using PrefixBindingInVrf = std::map<Pelko::IntfId, IntfPrefixBindings>;
using PrefixBindingCollection = std::map<L3::VrfName, PrefixBindingInVrf>;

// Shared by the status sections and the file section, so that a binding reads the same in each.
// `indent` grows after the prefix line, which puts the attributes one level below it.
void dumpBinding(const Moro::DumpContext& context, U32 indent, const Pelko::Ip6Prefix& prefix,
                 const PrefixBindingAttrs& attrs) {
  context.line(indent++, "Prefix: {}", prefix);
  context.line(indent, "Client Address: {}", attrs.clientAddr);
  // Counted on UTC, the clock of the allotment time: allotted at 1000 with a lifetime of 600, a
  // binding shows 400 at 1200, and -100 at 1700 if it is still there.
  context.line(indent, "Remaining Lifetime (seconds): {:f}",
               attrs.allotmentTime + attrs.validLifeTime - Vek::System::currentTimeUtc());
  context.line(indent, "AllotmentTime: {:f}", attrs.allotmentTime);
  context.line(indent, "ValidLifeTime: {}", S32(attrs.validLifeTime));
  context.line(indent, "IAID: {}", S32(attrs.iaid));
  context.line(indent, "ImmediateSync: {:d}", attrs.immediateSync);
}

/// Returns the number of bindings.
std::size_t dumpStatus(const Moro::DumpContext& context, U32 indent, const auto& status) {
  std::size_t count = 0;
  for (const auto& [intf, intfStatus] : status.intfStatus()) {
    context.line(indent, "Interface: {}", intf);
    for (const auto& [prefix, binding] : intfStatus->prefixBinding()) {
      dumpBinding(context, indent + 1, prefix, binding->addrAttrs());
      // `dumpBinding()` put the prefix at `indent + 1`, so this lines up with the attributes below
      // it. The file section has no such line, because there the VRF is the outer heading.
      context.line(indent + 2, "VRF: {}", binding->addrAttrs().vrfName);
      ++count;
    }
  }
  return count;
}

std::size_t dumpFile(const Moro::DumpContext& context, U32 indent, const Fenna::String& path) {
  // Read first: a slow reader of the dump must not keep the file locked.
  PrefixBindingCollection pbColl;
  DhcpRelayPersistentRoutes(path).readAllDhcpRoutesFromDatabase([&](const PdRoute& route) {
    // The nested maps regroup the rows by VRF, then interface, then prefix, each in sorted order.
    // A prefix that moved between VRFs can have a row in both until the old one is deleted, and
    // both are shown and counted.
    pbColl[route.key.vrfName][route.key.intfId][route.key.pbAssignedAddr] = route.addrAttrs;
  });

  std::size_t count = 0;
  for (const auto& [vrf, intfs] : pbColl) {
    context.line(indent, "VrfName: {}", vrf);
    for (const auto& [intf, bindings] : intfs) {
      context.line(indent + 1, "Interface: {}", intf);
      for (const auto& [prefix, attrs] : bindings) dumpBinding(context, indent + 2, prefix, attrs);
      count += bindings.size();
    }
  }
  return count;
}

}  // namespace

// The local and stored counts may differ for a while: a change waits out the interval before it
// reaches the file, and longer if a write fails.
void PrefixDelegationPersistenceSm::dumpState(const Moro::DumpContext& context, U32 indent) const {
  context.line(indent, "DHCPv6 prefix delegation routes persistence: {}",
               enabled() ? "enabled" : "disabled");

  context.line(indent, "-----Local Prefix Bindings-----");
  const std::size_t local = dumpStatus(context, indent, *in_.dhcpRelayStatus);
  context.line(indent, "Number of local bindings: {}", local);
  context.line(indent, "");

  context.line(indent, "-----Mlag peer Prefix Bindings-----");
  const std::size_t peer = dumpStatus(context, indent, *in_.mlagDhcpRelayStatus);
  context.line(indent, "Number of bindings in mlag peer: {}", peer);
  context.line(indent, "");

  context.line(indent, "-----Prefix Bindings in Persistent Store-----");
  const std::size_t stored = dumpFile(context, indent, in_.persistentDatabasePath);
  context.line(indent, "Path to persistent store: {}", in_.persistentDatabasePath);
  context.line(indent, "Records stored in persistent store: {}", stored);
  context.line(indent, "");
}

}  // namespace Ip::Helper::DhcpRelay
