// The names of interfaces, VRFs, network namespaces and VLANs. Names are plain values: nothing is
// interned, so a name out of a packet costs nothing once it is dropped. A name carries its hash,
// worked out once when it is made, so the tables that the packet path asks by name do not hash the
// text again for every lookup.
#pragma once

#include <utility>

#include "platform/runtime/HashIndex.h"
#include "platform/runtime/Value.h"

namespace Pelko {

/// A text of its own type, of at most kMaxBytes. Constructing a longer one throws
/// Fenna::RangeException; parse() is for outside input.
template <class Self, std::size_t kMaxBytes>
class Name {
 public:
  Name() : hash_(emptyHash()) {}
  Name(std::string text) : text_(std::move(text)), hash_(Vek::hashOf(text_)) { checkSize(); }
  explicit Name(std::string_view text) : text_(text), hash_(Vek::hashOf(text_)) { checkSize(); }
  Name(const char* text) : Name(std::string(text)) {}
  Name(const Name&) = default;
  Name& operator=(const Name&) = default;
  /// What a name is moved from is the empty name, with the hash of that.
  Name(Name&& other) noexcept
      : text_(std::move(other.text_)), hash_(std::exchange(other.hash_, emptyHash())) {
    other.text_.clear();
  }
  Name& operator=(Name&& other) noexcept {
    if (this != &other) {
      text_ = std::move(other.text_);
      hash_ = std::exchange(other.hash_, emptyHash());
      other.text_.clear();
    }
    return *this;
  }

  static std::optional<Self> parse(std::string_view text) {
    if (!fits(text)) return std::nullopt;
    return Self(text);
  }
  static bool fits(std::string_view text) { return text.size() <= kMaxBytes; }

  const std::string& stringValue() const { return text_; }
  bool empty() const { return text_.empty(); }
  U32 hash() const { return hash_; }

  friend bool operator==(const Self& a, const Self& b) {
    return a.hash_ == b.hash_ && a.text_ == b.text_;
  }
  friend auto operator<=>(const Self& a, const Self& b) { return a.text_ <=> b.text_; }

 private:
  void checkSize() const {
    if (!fits(text_)) throw Fenna::RangeException(std::string("not ") + Self::kDescription);
  }
  static U32 emptyHash() {
    static const U32 hash = Vek::hashOf(std::string());
    return hash;
  }

  std::string text_;
  U32 hash_;
};

/// An interface: the name of its kernel device. Any text is an identifier, the empty one included.
struct IntfId : Name<IntfId, std::string::npos> {
  using Name::Name;
  static constexpr const char* kDescription = "an interface name";

  bool isLoopbackIntfId() const {
    return stringValue() == "lo" || stringValue().starts_with("Loopback");
  }
  bool isMgmtIntfId() const { return stringValue().starts_with("Management"); }
  bool isInternalIntfId() const { return stringValue().starts_with("Internal"); }
};

struct NamespaceName : Name<NamespaceName, 150> {
  using Name::Name;
  static constexpr const char* kDescription = "a namespace name of at most 150 bytes";

  /// The namespace in which the process runs. Every other is a file in /run/netns.
  static NamespaceName defaultNamespace() { return "default"; }
};

}  // namespace Pelko

namespace L3 {

/// The default-constructed name is the empty one, not "default".
struct VrfName : Pelko::Name<VrfName, 100> {
  using Name::Name;
  static constexpr const char* kDescription = "a VRF name of at most 100 bytes";

  static VrfName defaultVrf() { return "default"; }
  bool isDefault() const { return stringValue() == std::string_view("default"); }
};

}  // namespace L3

namespace Bridging {

class VlanId {
 public:
  static constexpr U16 kMin = 1;
  static constexpr U16 kMax = 4094;

  VlanId() = default;
  /// Throws Fenna::RangeException; of() is for outside input.
  explicit VlanId(U32 number);
  static std::optional<VlanId> of(U32 number);

  /// The VLAN whose interface this is: 10 for "Vlan10", none for any other kind of name.
  static std::optional<VlanId> ofIntf(const Pelko::IntfId& intf);
  Pelko::IntfId intfId() const { return "Vlan" + stringValue(); }

  U16 value() const { return value_; }
  std::string stringValue() const { return std::to_string(value_); }
  auto operator<=>(const VlanId&) const = default;

 private:
  U16 value_ = kMin;
};

}  // namespace Bridging
