#include "host/CpuDevice.h"

#include <arpa/inet.h>
#include <linux/bpf_common.h>
#include <linux/if_ether.h>
#include <linux/pkt_cls.h>
#include <linux/pkt_sched.h>
#include <linux/tc_act/tc_mirred.h>
#include <net/if.h>

#include <cstring>

#include "platform/net/Headers.h"
#include "platform/net/RouteQuery.h"
#include "platform/runtime/Log.h"

namespace Host {
namespace {

constexpr const char* kName = "cpu";

constexpr std::array<Pelko::SockFilter, 4> kMatchUntagged{{
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, Pelko::kEthTypeDot1Q},
    {BPF_RET | BPF_K, 0, 0, 0},
    {BPF_RET | BPF_K, 0, 0, ~U32{0}},
}};

/// Creates or replaces an object of traffic control.
class TcRequest {
 public:
  TcRequest(U16 type, const tcmsg& object, const char* kind) {
    message->nlmsg_type = type;
    message->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE;
    std::memcpy(mnl_nlmsg_put_extra_header(message, sizeof object), &object, sizeof object);
    mnl_attr_put_strz(message, TCA_KIND, kind);
  }

 private:
  alignas(nlmsghdr) std::array<char, 256> buffer_{};

 public:
  nlmsghdr* const message = mnl_nlmsg_put_header(buffer_.data());
};

}  // namespace

CpuDevice::CpuDevice(Fenna::Ptr<const KernelNetInfo::Status> kni, TapDevice::Gone gone)
    : kni_(std::move(kni)),
      netlink_(Pelko::createNetlinkSocket(Pelko::NamespaceName::defaultNamespace())),
      frames_(Pelko::network().openFrames({}, nullptr)) {
  tap_.emplace(kName, bind(&CpuDevice::handleFrame), std::move(gone));
  ifIndex_ = if_nametoindex(kName);
  if (const int error = addQdisc()) throw Vek::Errno("cannot redirect from the device cpu", error);
}

void CpuDevice::handleFrame(Pelko::Pkt& frame) {
  const auto* tag = frame.at<Pelko::Dot1QHdr>(sizeof(Pelko::EthHdr));
  if (!tag || frame.at<Pelko::EthHdr>()->ethType != Pelko::kEthTypeDot1Q) return;
  const auto vlan = Bridging::VlanId::of(tag->vlan());
  // A second tag would bring the frame back here, to be delivered in another VLAN.
  if (!vlan || Pelko::isVlanTagType(tag->ethType)) return;
  const auto device = kni_->interfaceByDeviceName(vlan->intfId().stringValue());
  if (!device) return;

  Pelko::fixupPktVlanTag(frame, std::nullopt);
  int error = device.ifIndex == target_ ? 0 : redirectTo(device.ifIndex);
  if (error == 0) error = frames_->send(frame.data(), ifIndex_, 0, nullptr);
  if (error != 0) {
    Vek::logWarning("cpu: cannot deliver a frame to {}: {}", device.deviceName,
                    std::strerror(error));
  }
}

int CpuDevice::addQdisc() {
  const tcmsg qdisc{.tcm_ifindex = int(ifIndex_),
                    .tcm_handle = TC_H_MAKE(TC_H_CLSACT, 0),
                    .tcm_parent = TC_H_CLSACT};
  return request(*TcRequest(RTM_NEWQDISC, qdisc, "clsact").message);
}

int CpuDevice::redirectTo(U32 ifIndex) {
  constexpr U32 kPriority = 1 << 16;
  const tcmsg filter{.tcm_ifindex = int(ifIndex_),
                     .tcm_handle = 1,
                     .tcm_parent = TC_H_MAKE(TC_H_CLSACT, TC_H_MIN_EGRESS),
                     .tcm_info = kPriority | htons(ETH_P_ALL)};
  const tc_mirred redirect{
      .action = TC_ACT_STOLEN, .eaction = TCA_INGRESS_REDIR, .ifindex = ifIndex};

  const TcRequest buffer(RTM_NEWTFILTER, filter, "bpf");
  nlmsghdr* message = buffer.message;
  nlattr* options = mnl_attr_nest_start(message, TCA_OPTIONS);
  mnl_attr_put_u16(message, TCA_BPF_OPS_LEN, kMatchUntagged.size());
  mnl_attr_put(message, TCA_BPF_OPS, sizeof kMatchUntagged, kMatchUntagged.data());
  nlattr* actions = mnl_attr_nest_start(message, TCA_BPF_ACT);
  nlattr* first = mnl_attr_nest_start(message, 1);
  mnl_attr_put_strz(message, TCA_ACT_KIND, "mirred");
  nlattr* parameters = mnl_attr_nest_start(message, TCA_ACT_OPTIONS);
  mnl_attr_put(message, TCA_MIRRED_PARMS, sizeof redirect, &redirect);
  for (nlattr* nest : {parameters, first, actions, options}) mnl_attr_nest_end(message, nest);

  const int error = request(*message);
  target_ = error == 0 ? ifIndex : 0;
  return error;
}

int CpuDevice::request(const nlmsghdr& message) {
  if (const int error =
          netlink_->send({reinterpret_cast<const U8*>(&message), message.nlmsg_len})) {
    return error;
  }
  struct {
    nlmsghdr header;
    nlmsgerr result;
  } reply{};
  const bool answered =
      netlink_->receive({reinterpret_cast<U8*>(&reply), sizeof reply}).has_value();
  const auto error = answered ? Pelko::errorNumber(reply.result.error) : std::nullopt;
  return error.value_or(EIO);
}

}  // namespace Host
