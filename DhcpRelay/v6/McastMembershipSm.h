// Keeps one VRF's socket in the group ff02::1:2 on every interface that relays in the VRF.
#pragma once

#include "DhcpRelay/shadow/VrfDhcpIntfsDir.h"
#include "platform/net/Pam.h"
#include "platform/services/IntfStatusManager.h"
#include "platform/types/Ip.h"

namespace Ip::Helper::DhcpRelay {

/// Publishes the memberships of all VRFs. An interface that moves joins in its new VRF before it
/// leaves in the old one, so its record stays until the last has left.
class McastRecords : public Fenna::Node {
 public:
  explicit McastRecords(Fenna::Ptr<Ip6::MulticastGroupsForApplications> groups)
      : groups_(std::move(groups)) {}

  void joined(const Pelko::IntfId& intf);
  void left(const Pelko::IntfId& intf);

 private:
  Fenna::Ptr<Ip6::MulticastGroupsForApplications> groups_;
  std::map<Pelko::IntfId, U32> memberships_;
};

class McastMembershipSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const VrfDhcpIntfs> intfsInVrf;
    Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager;
    Fenna::Ptr<Pelko::UdpPam> udpPam;
    Fenna::Ptr<McastRecords> records;
  };

  explicit McastMembershipSm(Inputs inputs);
  ~McastMembershipSm() override;

 private:
  void handleMcastGroup(const Pelko::IntfId& intf);
  void join(const Pelko::IntfId& intf, U32 ifIndex);
  void leave(const Pelko::IntfId& intf);

  const Inputs in_;
  /// The device on which each interface joined; it may have gone since.
  Vek::Table<Pelko::IntfId, U32> currentIfIndex_;
  /// The reverse. A renamed device can appear under its new name before the old one is gone.
  Vek::Table<U32, Pelko::IntfId> joinedAs_;
};

}  // namespace Ip::Helper::DhcpRelay
