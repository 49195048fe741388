/*
 * Keeps the MAC table mirror and the CPU device in step with the ports that the two traps capture.
 * A change in either trap schedules one update, which makes what is lacking and drops what is no
 * longer needed, so it can be repeated freely.
 */
#include "host/SnoopingHardware.h"

#include "platform/runtime/Log.h"

namespace Host {
namespace {

constexpr std::string_view kMacTablePath = "bridging/status";
constexpr Fenna::Duration kRetryDelay = 5;

}  // namespace

SnoopingHardware::SnoopingHardware(Vaultra::EntityManager& em, const Vaultra::StateDocument& given,
                                   const Fenna::Ptr<BridgeTable>& table)
    : given_(given),
      kni_(em.mount<KernelNetInfo::Status>(
          KernelNetInfo::pathOf(Pelko::NamespaceName::defaultNamespace()))),
      macTable_(em.getEntity<Shoal::Bridging::Status>(kMacTablePath)) {
  dhcp4_.emplace(SnoopingTrap::kDhcp4, em, given, table);
  dhcp6_.emplace(SnoopingTrap::kDhcp6, em, given, table);
  for (const auto& trap : {dhcp4_->trap(), dhcp6_->trap()}) {
    on(trap, &Bridging::DhcpSnooping::TrapStatus::portAttr, [this] { update_.scheduleTask(); });
  }
}

void SnoopingHardware::republish() {
  dhcp4_->report();
  dhcp6_->report();
  // update() keeps a mirror that exists, so it must go first: none is made again if `given` now
  // gives the table.
  macTableMirror_.reset();
  update();
}

void SnoopingHardware::update() {
  try {
    updateMacTable();
    updateCpuDevice();
  } catch (const Vek::Errno& error) {
    Vek::logError("{}", error.what());
    // A throw from the first step skips the second too; the retry runs both.
    update_.scheduleTaskDelay(kRetryDelay);
  }
}

// Only DHCPv4 is ever bridged.
void SnoopingHardware::updateMacTable() {
  if (given_.gives({kMacTablePath, "fdbStatus"})) return;
  // Ports captured for DHCPv6 alone leave the table empty.
  if (dhcp4_->trap()->port().empty()) {
    macTableMirror_.reset();
    macTable_->fdbStatusDelAll();
  } else if (!macTableMirror_) {
    macTableMirror_.emplace(kni_, macTable_);
  }
}

void SnoopingHardware::updateCpuDevice() {
  if (dhcp4_->trap()->port().empty() && dhcp6_->trap()->port().empty()) {
    cpu_.reset();
  } else if (!cpu_) {
    // The callback drops the device, so that the scheduled update makes another if a port is still
    // captured.
    cpu_.emplace(kni_, [this] {
      cpu_.reset();
      update_.scheduleTask();
    });
  }
}

}  // namespace Host
