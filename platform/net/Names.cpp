#include "platform/net/Names.h"

#include <charconv>

namespace Bridging {

VlanId::VlanId(U32 number) : value_(U16(number)) {
  if (number < kMin || number > kMax) {
    throw Fenna::RangeException(fmt::format("VLAN {} is not in {}..{}", number, kMin, kMax));
  }
}

std::optional<VlanId> VlanId::of(U32 number) {
  if (number < kMin || number > kMax) return std::nullopt;
  return VlanId(number);
}

std::optional<VlanId> VlanId::ofIntf(const Pelko::IntfId& intf) {
  constexpr std::string_view kKind = "Vlan";
  std::string_view name = intf.stringValue();
  if (!name.starts_with(kKind)) return std::nullopt;
  name.remove_prefix(kKind.size());
  U32 number = 0;
  if (name.starts_with('0') ||
      std::from_chars(name.begin(), name.end(), number).ptr != name.end()) {
    return std::nullopt;
  }
  return of(number);
}

}  // namespace Bridging
