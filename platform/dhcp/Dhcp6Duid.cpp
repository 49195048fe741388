/*
 * Reads a client's DUID from its wire form and makes lookup keys of it. The structs are laid over
 * the bytes, and parse() picks one by the type in the first two. The key functions build on
 * ofClient() and turn a missing or unusable DUID into the empty key.
 */
#include "platform/dhcp/Dhcp6Duid.h"

namespace DhcpLib {
namespace {

using Pelko::Be16;
using Pelko::Be32;
using Pelko::viewAt;

struct DuidLlt {
  Be16 duidType;
  Be16 hardwareType;
  Be32 time;
  Pelko::EthAddr llAddr;
};

struct DuidEn {
  Be16 duidType;
  Be32 entno;
};

struct DuidLl {
  Be16 duidType;
  Be16 hardwareType;
  Pelko::EthAddr llAddr;
};

struct DuidUuid {
  Be16 duidType;
  std::array<U8, 16> uuid;
};

template <class Layout>
std::optional<Dhcp6Duid> parseLinkLayer(Fenna::ByteView bytes) {
  const auto* duid = viewAt<Layout>(bytes);
  if (!duid) return std::nullopt;
  return Dhcp6Duid{
      .duidType = duid->duidType, .hardwareType = duid->hardwareType, .llAddr = duid->llAddr};
}

}  // namespace

std::optional<Dhcp6Duid> Dhcp6Duid::parse(Fenna::ByteView bytes) {
  // This view also serves to read the type, so anything under 6 bytes is refused, whatever its
  // type.
  const auto* start = viewAt<DuidEn>(bytes);
  if (!start) return std::nullopt;
  const U16 type = start->duidType;
  if (type == kDuidEn) {
    const auto id = bytes.subspan(sizeof(DuidEn));
    return Dhcp6Duid{.duidType = type, .entno = start->entno, .entId = {id.begin(), id.end()}};
  }

  // These are 10, 14 and 18 bytes. The size need not fit the type exactly: a DUID-LL of 14 bytes
  // is read from its first 10, while a DUID-LLT of 10 is refused.
  const std::size_t size = bytes.size();
  if (size != sizeof(DuidLl) && size != sizeof(DuidLlt) && size != sizeof(DuidUuid)) {
    return std::nullopt;
  }
  if (type == kDuidLlt) return parseLinkLayer<DuidLlt>(bytes);
  if (type == kDuidLl) return parseLinkLayer<DuidLl>(bytes);
  if (type == kDuidUuid && size < sizeof(DuidUuid)) return std::nullopt;
  // An unknown type is kept whole like a UUID, or all its clients would share one key.
  return Dhcp6Duid{.duidType = type, .uuid = {bytes.begin() + sizeof(Be16), bytes.end()}};
}

std::optional<Dhcp6Duid> Dhcp6Duid::ofClient(const Dhcp6Message& message) {
  const auto clientId = message.options().find(Dhcp6OptType::clientId);
  if (clientId) return parse(clientId->data());
  TRACE(3, "clientId missing, return");
  return std::nullopt;
}

}  // namespace DhcpLib

namespace Ip::Helper::DhcpRelay {

Dhcp6DuidMacBindingKey getClientKey(const DhcpLib::Dhcp6Message& message) {
  return {.duid = DhcpLib::Dhcp6Duid::ofClient(message).value_or(DhcpLib::Dhcp6Duid{})};
}

Dhcp6DuidMacBindingKey getDuidMacBindingKey(const DhcpLib::Dhcp6Message& message) {
  Dhcp6DuidMacBindingKey key = getClientKey(message);
  // With a transaction id the key would no longer equal the default one, and empty() would miss
  // that there is no client.
  if (!key.empty()) key.xid = message.transactionId();
  return key;
}

}  // namespace Ip::Helper::DhcpRelay
