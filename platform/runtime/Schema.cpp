/*
 * Turns an entity to and from JSON by handing each attribute to its FieldSchema, in the order of
 * declaration. Writing appends text to the caller's string; a patch runs over the same fields once
 * per step, so a change is checked in full before anything is written. A transparent schema
 * forwards both to its first field, and so must have one.
 */
#include "platform/runtime/Schema.h"

#include <algorithm>

#include "platform/runtime/Json.h"

namespace Vek {
namespace {

/// The member of `object` named `name`, or null. Among a few members, a name of another length is
/// passed over without comparing its text.
const Json* valueOf(const Json::object_t& object, std::string_view name) {
  constexpr std::size_t kFewMembers = 8;
  if (object.size() > kFewMembers) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &found->second;
  }
  for (const auto& [key, value] : object) {
    if (key.size() == name.size() && key == name) return &value;
  }
  return nullptr;
}

}  // namespace

void Schema::write(const Entity& entity, std::string& out) const {
  if (transparent_) return fields_.front()->write(entity, out);
  out += '{';
  for (const auto& field : fields_) {
    if (field != fields_.front()) out += ',';
    // A name is an identifier, which JSON takes as it is.
    out.append(1, '"').append(field->name()).append("\":");
    field->write(entity, out);
  }
  out += '}';
}

void Schema::patch(Entity& entity, const Json& json, const Place& place, Pass pass) const {
  if (transparent_) return fields_.front()->patch(entity, json, place, pass);
  if (!json.is_object() && !json.is_null()) place.refuse(json, "an object");
  if (pass.step == Pass::Step::check) {
    // Null has no items to iterate, so it passes this loop and reaches the branch below.
    for (auto item = json.begin(); item != json.end(); ++item) {
      const auto named = [&](const auto& field) { return field->name() == item.key(); };
      if (std::none_of(fields_.begin(), fields_.end(), named)) {
        place.attribute(item.key()).refuse("unknown attribute");
      }
    }
  }
  if (json.is_null()) {
    for (const auto& field : fields_) field->patch(entity, json, place, pass);
    return;
  }
  // A patch names few of the attributes, mostly: the search ends with the last that it names.
  const auto& given = json.get_ref<const Json::object_t&>();
  // Counts the names still to be matched. With 2 names given and 30 fields, the loop ends at the
  // second match. A name that no field has keeps the count above zero, so every field is tried and
  // that name is ignored; only the check step refuses it.
  std::size_t left = given.size();
  for (auto field = fields_.begin(); left > 0 && field != fields_.end(); ++field) {
    if (const Json* value = valueOf(given, (*field)->name())) {
      --left;
      (*field)->patch(entity, *value, place.attribute((*field)->name()), pass);
    }
  }
}

void Schema::check(const Json& json, const Place& place, bool fromStream) const {
  // The scratch entity is a temporary that lives until the patch returns.
  patch(*create(), json, place, {Pass::Step::check, fromStream});
}

void Schema::applyChange(Entity& entity, const Json& change, const Place& place,
                         MemberBound* bound) const {
  // This throws before the real entity is touched, which is what leaves it unchanged on bad input.
  check(change, place, true);
  patch(entity, change, place, {Pass::Step::grow, true, bound});
  patch(entity, change, place, {Pass::Step::shrink, true, bound});
}

std::size_t Schema::countMembers(const Entity& entity) const {
  std::size_t count = 0;
  for (const auto& field : fields_) count += field->countMembers(entity);
  return count;
}

bool Schema::describesWhole(const Json& json) const {
  if (transparent_) return true;
  // Fields that own members are excused, because a stream describes those members one by one.
  return json.is_object() && std::all_of(fields_.begin(), fields_.end(), [&](const auto& field) {
           return field->ownsMembers() || json.contains(field->name());
         });
}

void Schema::removeMembers(Entity& entity, const Place& place) const {
  for (const auto& field : fields_) {
    // Null empties the map or collection, and the shrink step only removes.
    if (field->isKeyed()) field->patch(entity, nullptr, place, {Pass::Step::shrink});
  }
}

bool Schema::removeSomeMembers(Entity& entity, const std::function<bool()>& enough) const {
  // Stops at the first field that returns false, leaving later fields for the next call.
  return std::all_of(fields_.begin(), fields_.end(),
                     [&](const auto& field) { return field->removeSomeMembers(entity, enough); });
}

const FieldSchema* Schema::fieldOf(const Entity& entity, const Signal& signal) const {
  const auto placeOf = [&](const Signal& each) {
    return reinterpret_cast<const char*>(&each) - reinterpret_cast<const char*>(&entity);
  };
  if (bySignal_.size() != fields_.size()) {
    bySignal_.clear();
    for (const auto& field : fields_) {
      bySignal_.emplace_back(placeOf(field->signal(entity)), field.get());
    }
    std::ranges::sort(bySignal_);
  }
  const std::ptrdiff_t place = placeOf(signal);
  // Finds the first field at or after the signal's offset, so equality must still be tested. With
  // fields at 40 and 96, a signal at 64 lands on 96 and gives null.
  const auto found =
      std::ranges::lower_bound(bySignal_, place, {}, [](const auto& each) { return each.first; });
  return found != bySignal_.end() && found->first == place ? found->second : nullptr;
}

}  // namespace Vek
