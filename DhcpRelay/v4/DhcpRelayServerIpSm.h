// Keeps the directory of server targets, from which the packet path takes an interface's servers.
// A configured address counts once for its target; a configured host name counts once for each
// address that the name has at present.
#pragma once

#include <set>

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "DhcpRelay/common/OwnAddresses.h"
#include "platform/types/Dinsel.h"

namespace Ip::Helper::DhcpRelay {

class DhcpRelayServerIpSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const ShadowConfig> drShadowConfig;
    Fenna::Ptr<Dinsel::ResolutionRequestDir> dinselRequestDir;
    Fenna::Ptr<const Dinsel::ResolutionRecordDir> dinselRecordDir;
    Fenna::Ptr<IntfServerIpDir> intfServerIpDir;
    Fenna::Ptr<const OwnAddresses> ownAddresses;
  };

  explicit DhcpRelayServerIpSm(Inputs inputs);
  /// Leaves neither a target nor a request behind.
  ~DhcpRelayServerIpSm() override;

 private:
  /// The entries of one interface's configuration that have been counted.
  struct Counted {
    std::set<VrfIpSrcIntfSrcIp> serverIp;
    std::set<VrfHostnameSrcIntfSrcIp> serverHostname;
  };
  /// Every one of the entries is counted with every one of the addresses.
  struct Host {
    std::set<std::pair<Pelko::IntfId, VrfHostnameSrcIntfSrcIp>> entries;
    std::set<Pelko::IpAddr> addresses;
  };

  void handleIntfConfig(const Pelko::IntfId& intf);
  void handleServerIpConfig(const Pelko::IntfId& intf, const VrfIpSrcIntfSrcIp& server);
  void handleServerHostname(const Pelko::IntfId& intf, const VrfHostnameSrcIntfSrcIp& server);
  void handleDinselRecord(const Fenna::String& hostname);
  void handleRecordUpdate(const Fenna::String& hostname, const Pelko::IpAddr& address);
  /// Why an answer's address is not used, or null: as a configured address would be refused, or
  /// as the switch's own in the VRF of one of the name's entries, where the relay would send to
  /// itself.
  const char* whyUnusable(const Host& host, const Pelko::IpAddr& address) const;

  void removeIntf(const Pelko::IntfId& intf);
  void addHostname(const Pelko::IntfId& intf, const VrfHostnameSrcIntfSrcIp& server);
  void removeHostname(const Pelko::IntfId& intf, const VrfHostnameSrcIntfSrcIp& server);
  void intfServerIpInc(const Pelko::IntfId& intf, const VrfIpSrcIntfSrcIp& target);
  void intfServerIpDec(const Pelko::IntfId& intf, const VrfIpSrcIntfSrcIp& target);

  Inputs in_;
  std::map<Pelko::IntfId, Counted> counted_;
  std::map<Fenna::String, Host> hostnameToIntfName_;
};

}  // namespace Ip::Helper::DhcpRelay
