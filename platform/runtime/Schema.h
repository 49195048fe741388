// Reflection without templates: what state documents, the journal and the state sync do with an
// entity of any type. schemaOf<T>() in Reflect.h makes the Schema of a type from its declaration.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "platform/runtime/Signal.h"

namespace Vek {

class Place;
class Schema;

/// What a copy that a stream fills may hold: the members of all its maps and collections, at
/// every depth. A change that would add one more is applied without it, and the refusal counted;
/// changes to members that it holds, and removals, apply as ever.
struct MemberBound {
  std::size_t max = SIZE_MAX;
  std::size_t held = 0;
  std::size_t refused = 0;

  /// Whether a member may be added, given whether the change describes it whole; counts it, or
  /// the refusal. Once one has been refused, a change of it may come that describes it in part:
  /// from then on, only a whole description adds a member.
  bool mayAdd(bool whole) {
    if (held < max && (whole || refused == 0)) {
      ++held;
      return true;
    }
    ++refused;
    return false;
  }
};

/// One pass of a merge patch (RFC 7386) over an entity.
struct Pass {
  enum class Step {
    check,   ///< Throws InputError for what is wrong. Runs on a scratch entity.
    grow,    ///< Writes values and adds members.
    shrink,  ///< Removes members. It comes last, so that nothing stops that stays needed.
  };
  Step step;
  /// The patch comes from a ChangeStream: lists change one member at a time, as objects, and a
  /// member that goes is not emptied first.
  bool fromStream = false;
  /// Counts the members that the grow and shrink steps add and remove, and refuses those past it.
  MemberBound* bound = nullptr;
};

class FieldSchema {
 public:
  /// Gets the member's key as a JSON string (empty for a child), the member and its schema.
  using MemberVisitor = std::function<void(const std::string&, const Entity&, const Schema&)>;

  explicit FieldSchema(std::string_view name) : name_(name) {}
  virtual ~FieldSchema() = default;
  std::string_view name() const { return name_; }

  virtual const Signal& signal(const Entity& entity) const = 0;
  virtual void write(const Entity& entity, std::string& out) const = 0;
  virtual void patch(Entity& entity, const nlohmann::json& json, const Place& place,
                     Pass pass) const = 0;
  /// Whether it is a map or a collection.
  virtual bool isKeyed() const { return false; }

  /// Whether it owns entities, which a stream describes one by one.
  virtual bool ownsMembers() const { return false; }
  /// The members of its map or collection, and all that they own, as MemberBound counts them.
  virtual std::size_t countMembers(const Entity& /*entity*/) const { return 0; }
  virtual void visitMembers(const Entity& /*entity*/, const MemberVisitor& /*visit*/) const {}
  /// Gets the key as visitMembers does, and as a value that a later visit may start after.
  using ResumableVisitor =
      std::function<bool(const std::string&, const std::any&, const Entity&, const Schema&)>;
  /// Visits the members in order, from the first after `after` (all when null), for as long as
  /// `visit` returns true. Members may come and go in between.
  virtual void visitMembersAfter(const Entity& /*entity*/, const std::any* /*after*/,
                                 const ResumableVisitor& /*visit*/) const {}
  /// Removes members of its map or collection one at a time, each emptied first, and of an owned
  /// child's, until `enough()`; true once none is left. See Schema::removeSomeMembers.
  virtual bool removeSomeMembers(Entity& /*entity*/,
                                 const std::function<bool()>& /*enough*/) const {
    return true;
  }
  /// The attribute's whole value as a stream writes it; not for one that owns members.
  virtual void writeForStream(const Entity& entity, std::string& out) const { write(entity, out); }
  /// The patch for one notification. Passes the members that went and came to the visitors.
  virtual void writeChange(const Entity& entity, const void* key, const void* previous,
                           std::string& out, const MemberVisitor& gone,
                           const MemberVisitor& added) const = 0;

 private:
  std::string_view name_;
};

class Schema {
 public:
  using Fields = std::vector<std::unique_ptr<const FieldSchema>>;
  using Factory = Fenna::Ptr<Entity> (*)();
  /// Throws InputError for what the attributes of a whole entity say wrongly together.
  using WholeCheck = void (*)(const Entity& entity, const Place& place);

  Schema(Fields fields, Factory factory, bool transparent, WholeCheck wholeCheck = nullptr)
      : fields_(std::move(fields)),
        factory_(factory),
        transparent_(transparent),
        wholeCheck_(wholeCheck) {}

  const Fields& fields() const { return fields_; }
  /// A Dir: its JSON is that of its only attribute.
  bool transparent() const { return transparent_; }
  Fenna::Ptr<Entity> create() const { return factory_(); }

  /// Appends the entity as a JSON object with every attribute.
  void write(const Entity& entity, std::string& out) const;

  /// One pass, attribute by attribute in the order of declaration; null restores every default.
  void patch(Entity& entity, const nlohmann::json& json, const Place& place, Pass pass) const;
  /// Throws InputError unless the patch can be applied.
  void check(const nlohmann::json& json, const Place& place, bool fromStream) const;
  /// Whether the type checks its whole entities too, as a patch leaves them.
  bool checksWhole() const { return wholeCheck_ != nullptr; }
  void checkWhole(const Entity& entity, const Place& place) const {
    if (wholeCheck_) wholeCheck_(entity, place);
  }
  /// Checks and applies one change of a ChangeStream. Throws InputError, having changed nothing.
  void applyChange(Entity& entity, const nlohmann::json& change, const Place& place,
                   MemberBound* bound = nullptr) const;
  /// The members of all its maps and collections, at every depth.
  std::size_t countMembers(const Entity& entity) const;
  /// Whether a patch names every attribute that a stream describes a new member of this type with.
  bool describesWhole(const nlohmann::json& json) const;

  /// Removes the members of every map and collection, and keeps the other attributes.
  void removeMembers(Entity& entity, const Place& place) const;
  /// The same a part at a time, for an entity too large to empty in one turn: removes members,
  /// deepest first, asking `enough()` after each, and returns true once none is left. Each goes
  /// as any removal does, so that whoever still watches the entity follows.
  bool removeSomeMembers(Entity& entity, const std::function<bool()>& enough) const;

  /// The field of `entity` whose attribute `signal` is, or null for a signal of the entity's own.
  const FieldSchema* fieldOf(const Entity& entity, const Signal& signal) const;

 private:
  Fields fields_;
  Factory factory_;
  bool transparent_;
  WholeCheck wholeCheck_;
  /// The fields by the place of their attribute in the entity, which is the same in every entity
  /// of the type; made at the first call of fieldOf().
  mutable std::vector<std::pair<std::ptrdiff_t, const FieldSchema*>> bySignal_;
};

}  // namespace Vek
