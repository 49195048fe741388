#include "host/KernelMirror.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>

#include <filesystem>

#include "platform/runtime/Log.h"
#include "platform/types/Bridging.h"
#include "platform/types/System.h"

namespace Host {
namespace {

constexpr std::string_view kVrfPrefix = "vrf-";
constexpr Fenna::Duration kRetryDelay = 5;

/// Identifies the namespace that is mounted at `path`; 0 if none is.
ino_t namespaceIdOf(const char* path) {
  struct statfs fileSystem {};
  struct stat file {};
  const bool mounted =
      statfs(path, &fileSystem) == 0 && fileSystem.f_type == NSFS_MAGIC && stat(path, &file) == 0;
  return mounted ? file.st_ino : 0;
}

std::map<L3::VrfName, ino_t> vrfNamespaces() {
  std::map<L3::VrfName, ino_t> found;
  const ino_t own = namespaceIdOf("/proc/self/ns/net");
  std::error_code none;
  for (const auto& entry : std::filesystem::directory_iterator(Pelko::kNamespaceDirectory, none)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with(kVrfPrefix)) continue;
    const auto vrf = L3::VrfName::parse(name.substr(kVrfPrefix.size()));
    const ino_t id = namespaceIdOf(entry.path().c_str());
    if (vrf && !vrf->empty() && !vrf->isDefault() && id != 0 && id != own) found[*vrf] = id;
  }
  return found;
}

/// A file of /proc that polls as urgent when what it shows has changed.
Vek::Fd openForWatching(const char* path) { return {open(path, O_RDONLY | O_CLOEXEC), path}; }

}  // namespace

KernelMirror::KernelMirror(Fenna::Ptr<Vaultra::EntityManager> em,
                           const Vaultra::StateDocument& given)
    : em_(std::move(em)),
      given_(given),
      vrfStatus_(em_->getEntity<Ip::AllVrfStatusLocal>("ip/vrf/status/local")),
      publisher_(*em_, given),
      vlanPublisher_(*em_, given),
      mounts_(openForWatching("/proc/self/mountinfo")),
      hostname_(openForWatching("/proc/sys/kernel/hostname")) {
  mountWatch_.start(mounts_.get(), Vek::FdWatch::kUrgent);
  hostnameWatch_.start(hostname_.get(), Vek::FdWatch::kUrgent);
  addVrf(L3::VrfName::defaultVrf(), Pelko::NamespaceName::defaultNamespace(), 0);
  handleMounts();
}

void KernelMirror::handleMounts() {
  const auto present = vrfNamespaces();
  for (const L3::VrfName& name : vrfStatus_->vrf().keys()) {
    const auto now = present.find(name);
    const bool same = now != present.end() && now->second == vrfs_.at(name).namespaceId;
    if (!same && !name.isDefault()) removeVrf(name);
  }
  for (const auto& [name, id] : present) {
    try {
      if (!vrfs_.contains(name)) addVrf(name, fmt::format("{}{}", kVrfPrefix, name), id);
    } catch (const Vek::Errno& error) {
      Vek::logError("VRF {}: {}", name, error.what());
      vrfs_.erase(name);
      mountRetry_.timeMinIs(Vek::System::currentTime() + kRetryDelay);
    }
  }
}

void KernelMirror::addVrf(const L3::VrfName& name, const Pelko::NamespaceName& netNs,
                          ino_t namespaceId) {
  Vrf& vrf = vrfs_[name];
  vrf.namespaceId = namespaceId;
  vrf.mirror.emplace(netNs, em_->mount<KernelNetInfo::Status>(KernelNetInfo::pathOf(netNs)),
                     [this] { publication_.scheduleTask(); });
  publisher_.vrfIs(name);
  const auto status = vrfStatus_->vrfIs(name);
  status->networkNamespaceIs(netNs);
  status->stateIs(Ip::VrfState::active);
  publishChanges();
}

// The namespace lives on until every socket in it, the agent's too, has been closed.
void KernelMirror::removeVrf(const L3::VrfName& name) {
  vrfs_.at(name).mirror->forgetLinks();
  publishChanges();
  vrfStatus_->vrf(name)->stateIs(Ip::VrfState::inactive);
  vrfStatus_->vrfDel(name);
  publisher_.vrfDel(name);
  vrfs_.erase(name);
}

void KernelMirror::publishChanges() {
  std::set<Pelko::IntfId> changed;
  for (const auto& [name, vrf] : vrfs_) vrf.mirror->publishDevices(changed);
  for (const Pelko::IntfId& intf : changed) publishIntf(intf);
  vlanPublisher_.publish(*vrfs_.at(L3::VrfName::defaultVrf()).mirror, changed);
  publishIdentity();
}

void KernelMirror::republish() {
  publishChanges();
  for (const auto& [name, vrf] : vrfs_) publisher_.vrfIs(name);
  std::set<Pelko::IntfId> all;
  for (const Pelko::IntfId& intf : homeOf_.keys()) all.insert(intf);
  for (const Pelko::IntfId& intf : all) publishIntf(intf);
  vlanPublisher_.publish(*vrfs_.at(L3::VrfName::defaultVrf()).mirror, all);
}

void KernelMirror::publishIntf(const Pelko::IntfId& intf) {
  const auto publishFrom = [&](const L3::VrfName& name) {
    const auto vrf = vrfs_.find(name);
    const Link* link = vrf == vrfs_.end() ? nullptr : vrf->second.mirror->link(intf);
    if (!link) return false;
    homeOf_.put(intf, name);
    publisher_.publish(intf, *link, name, vrf->second.mirror->netNs());
    return true;
  };
  if (publishFrom(homeOf_.get(intf)) || publishFrom(L3::VrfName::defaultVrf())) return;
  for (const auto& [name, vrf] : vrfs_) {
    if (publishFrom(name)) return;
  }
  homeOf_.take(intf);
  publisher_.withdraw(intf);
}

/// The switch's MAC address is that of its oldest Ethernet device.
void KernelMirror::publishIdentity() {
  const auto& links = vrfs_.at(L3::VrfName::defaultVrf()).mirror->links();
  const auto oldest = std::find_if(links.begin(), links.end(), [](const auto& entry) {
    return !entry.second.device.addr.isZero();
  });
  const Pelko::EthAddr mac = oldest == links.end() ? Pelko::EthAddr{} : oldest->second.device.addr;
  if (!given_.gives({"bridging/config", "bridgeMacAddr"})) {
    em_->getEntity<Bridging::Config>("bridging/config")->bridgeMacAddrIs(mac);
  }
  if (!given_.gives({"hardware/entmib", "systemMacAddr"})) {
    em_->getEntity<EntityMib::Status>("hardware/entmib")->systemMacAddrIs(mac);
  }
  if (utsname system{}; !given_.gives({"sys/net/status", "hostname"}) && uname(&system) == 0) {
    em_->getEntity<System::NetStatus>("sys/net/status")->hostnameIs(system.nodename);
  }
}

}  // namespace Host
