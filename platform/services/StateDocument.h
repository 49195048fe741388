// A state document: a JSON object from path to a merge patch (RFC 7386) of the entity there.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/services/EntityManager.h"

namespace Vaultra {

class StateDocument {
 public:
  /// Validates all of it. Throws Vek::InputError, whose message starts with `origin`, the name of
  /// the text, and then the place in it: "state.json: ip/helper/dhcprelay/config.dscpV4: ...".
  explicit StateDocument(std::string_view text = "{}", std::string_view origin = "document");
  ~StateDocument();

  /// Throws Vek::InputError, as the constructor does, if an entity that the document would leave,
  /// applied to `current` or else to defaults, is one that its type refuses as a whole.
  void checkWhole(const EntityManager* current = nullptr) const;

  /// In place, so only real differences notify. Everything is added before anything is removed:
  /// a relay that runs before and after the document does not stop in between.
  void applyTo(EntityManager& em) const;

  /// Adds what `later` says about mirrored paths. False if it says nothing about them.
  bool rememberMirrored(const StateDocument& later);

  /// Whether the document gives a value: a path, then attribute names and keys.
  bool gives(std::initializer_list<std::string_view> place) const;

 private:
  void orderPaths();

  std::string origin_;
  std::unique_ptr<nlohmann::json> patches_;
  /// The paths that it patches, in the order of statePaths(): a document gives a few of them.
  std::vector<const PathInfo*> paths_;
};

/// The entity at `path` as JSON. Throws Vek::InputError for an unknown path.
std::string entityToJson(const EntityManager& em, std::string_view path);
/// The same for the entity at the path that `info` describes, found already.
std::string entityToJson(const PathInfo& info, const Vek::Entity& entity);

}  // namespace Vaultra
