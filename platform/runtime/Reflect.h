// Makes a Schema from an entity's declaration. Slow to compile: include it where the schemas of
// the state database are made, and pass `const Schema&` elsewhere.
#pragma once

#include <set>

#include "platform/runtime/Entity.h"
#include "platform/runtime/Json.h"
#include "platform/runtime/Schema.h"

namespace Vek {

// Declared ahead because the fields below call it for the entities that they hold.
template <class E>
const Schema& schemaOf();

namespace Detail {

using Step = Pass::Step;

/// A handle to an entity that is owned elsewhere: printed, and never written by a patch.
template <class T>
inline constexpr bool kIsLink = false;
// The const in the handle's type is all that tells a link from an owned entity.
template <class M>
inline constexpr bool kIsLink<Fenna::Ptr<const M>> = true;

template <class T>
void writeValue(std::string& out, const T& value) {
  writeJson(out, value);
}
// Chosen over the template above for handles: the entity is written in place, through its own
// schema, and an empty handle as null.
template <class M>
void writeValue(std::string& out, const Fenna::Ptr<M>& entity) {
  entity ? schemaOf<std::remove_const_t<M>>().write(*entity, out) : void(out += "null");
}

// Null passes and changes nothing, so text that was written with an empty link can be given back
// as a patch.
inline void refuseLink(const Json& json, const Place& place) {
  if (!json.is_null()) place.refuse("cannot be set");
}

// These classes do not know the entity's type, so all attributes of one type share their code.
template <class A, class Format>
class FieldBase : public FieldSchema {
 public:
  // The cast drops the entity's type from the member pointer. It may then be applied only to
  // entities of the type that declared the field, which nothing checks at run time.
  template <class F>
  explicit FieldBase(const F& field)
      : FieldSchema(field.name),
        format_(field.format),
        attr_(static_cast<A Entity::*>(field.attr)) {}
  const Signal& signal(const Entity& entity) const override { return attr(entity); }

 protected:
  A& attr(Entity& entity) const { return entity.*attr_; }
  const A& attr(const Entity& entity) const { return entity.*attr_; }

  Format format_;

 private:
  A Entity::*attr_;
};

// Left undefined, so that an attribute of a kind without a specialization below does not compile.
template <class A, class Format>
class FieldOf;

template <class T, class Format>
class FieldOf<Scalar<T>, Format> final : public FieldBase<Scalar<T>, Format> {
  // Called on the entity being patched, for the value that null restores.
  T (Entity::*initial_)() const;

 public:
  template <class F>
  explicit FieldOf(const F& field)
      : FieldBase<Scalar<T>, Format>(field),
        initial_(static_cast<decltype(initial_)>(field.initial)) {}

  void write(const Entity& entity, std::string& out) const override {
    writeValue(out, this->attr(entity).get());
  }

  // Sets the attribute in every step but shrink, the check step included. The new value is read
  // completely before it is set, so a refusal leaves the attribute as it was.
  void patch(Entity& entity, const Json& json, const Place& place, Pass pass) const override {
    if constexpr (kIsLink<T>) {
      refuseLink(json, place);
    } else if (pass.step != Step::shrink) {
      // Starts from the present value because readJson merges: fields of a compound value that the
      // patch leaves out keep theirs.
      T value = this->attr(entity).get();
      if (json.is_null()) {
        value = (entity.*initial_)();
      } else if constexpr (std::same_as<Format, Bounds<T>>) {
        value = readInteger(json, this->format_.min, this->format_.max, place);
      } else {
        readJson(json, value, place);
      }
      this->attr(entity).is(std::move(value));
    }
  }

  // The change is simply the new value; a scalar has no members to hand to the visitors.
  void writeChange(const Entity& entity, const void*, const void*, std::string& out,
                   const FieldSchema::MemberVisitor&,
                   const FieldSchema::MemberVisitor&) const override {
    write(entity, out);
  }
};

template <class M>
class FieldOf<Child<M>, NoFormat> final : public FieldBase<Child<M>, NoFormat> {
  using Visitor = FieldSchema::MemberVisitor;

 public:
  using FieldBase<Child<M>, NoFormat>::FieldBase;
  bool ownsMembers() const override { return true; }

  void write(const Entity& entity, std::string& out) const override {
    writeValue(out, this->attr(entity).get());
  }

  // Anything but null is passed on to the child's schema in each step, while null takes effect in
  // the shrink step alone.
  void patch(Entity& entity, const Json& json, const Place& place, Pass pass) const override {
    if (!json.is_null())
      return schemaOf<M>().patch(*this->attr(entity).create(), json, place, pass);
    if (pass.step != Step::shrink) return;
    // Must come before the child is dropped, since the count is taken from it.
    if (pass.bound) pass.bound->held -= countMembers(entity);
    this->attr(entity).is(nullptr);
  }

  // Counts what the child holds but not the child itself, unlike a member of a collection, which
  // counts as one more.
  std::size_t countMembers(const Entity& entity) const override {
    const auto& child = this->attr(entity).get();
    return child ? schemaOf<M>().countMembers(*child) : 0;
  }

  // True means that nothing is left to remove. The child itself stays, and the copied handle keeps
  // it alive while it is being emptied.
  bool removeSomeMembers(Entity& entity, const std::function<bool()>& enough) const override {
    const auto child = this->attr(entity).get();
    return !child || schemaOf<M>().removeSomeMembers(*child, enough);
  }

  void visitMembers(const Entity& entity, const Visitor& visit) const override {
    if (const auto& child = this->attr(entity).get()) visit({}, *child, schemaOf<M>());
  }

  // A child is the only position in its field, so any `after` means that it has been visited. The
  // value true merely marks that position.
  void visitMembersAfter(const Entity& entity, const std::any* after,
                         const FieldSchema::ResumableVisitor& visit) const override {
    const auto& child = this->attr(entity).get();
    if (child && !after) visit({}, std::any(true), *child, schemaOf<M>());
  }

  // Writes null even when a new child has taken the old one's place: the old is reported to `gone`
  // first, and the new, if there is one, to `added`. `previous` must point to a handle, which may
  // be empty.
  void writeChange(const Entity& entity, const void*, const void* previous, std::string& out,
                   const Visitor& gone, const Visitor& added) const override {
    out += "null";
    const auto& old = *static_cast<const Fenna::Ptr<M>*>(previous);
    if (old) gone({}, *old, schemaOf<M>());
    visitMembers(entity, added);
  }
};

/// What the JSON objects of maps and collections share.
template <class A>
class KeyedField : public FieldBase<A, MapFormat<typename A::Key>> {
 protected:
  using K = typename A::Key;

 public:
  using FieldBase<A, MapFormat<K>>::FieldBase;
  bool isKeyed() const override { return true; }

 protected:
  void writeObject(const Entity& entity, std::string& out) const {
    out += '{';
    for (const auto& [key, value] : this->attr(entity).get().items()) {
      // A value's text does not end in an opening brace, so finding one here means that no member
      // has been written yet.
      if (out.back() != '{') out += ',';
      writeJsonKey(out, key);
      out += ':';
      writeValue(out, value);
    }
    out += '}';
  }

  /// Calls put(key, json, place) for each member given, and remove(key) for each that is to go.
  void patchObject(Entity& entity, const Json& json, const Place& place, Pass pass, auto put,
                   auto remove) const {
    // Null for the whole field removes every key, but only in the shrink step. In the other steps
    // it passes the check below and the loop finds no items in it.
    if (json.is_null() && pass.step == Step::shrink) {
      for (const K& key : this->attr(entity).get().keys()) remove(key);
    }
    if (!json.is_null() && !json.is_object()) place.refuse(json, "an object");
    for (auto item = json.begin(); item != json.end(); ++item) {
      const Place at = place.member(item.key());
      const K key = readJsonKey<K>(item.key(), at);
      // Keys are parsed in every step, even for members that are null, but the format's own check
      // is left out for a stream.
      if (!pass.fromStream) checkKey(key, at);
      if (!item->is_null()) {
        put(key, *item, at);
      } else if (pass.step == Step::shrink) {
        remove(key);
      }
    }
  }

  // The format may have no check; one that it has returns the cause of a refusal, or null for a
  // good key.
  void checkKey(const K& key, const Place& place) const {
    const auto check = this->format_.checkKey;
    if (const char* cause = check ? check(key) : nullptr) place.refuse(cause);
  }
};

template <class K, class V>
class FieldOf<Map<K, V>, MapFormat<K>> final : public KeyedField<Map<K, V>> {
  static constexpr bool kIsSet = std::same_as<V, bool>;
  static constexpr bool kCompoundKey = Compound<K> && !Textual<K>;

 public:
  using KeyedField<Map<K, V>>::KeyedField;

  // A list holds the keys of a set, or objects that join a compound key with its value. Other maps
  // are written as a JSON object.
  void write(const Entity& entity, std::string& out) const override {
    if (!isList()) return this->writeObject(entity, out);
    out += '[';
    for (const auto& [key, value] : this->attr(entity).get().items()) {
      if constexpr (kIsSet) {
        // A key that maps to false is not in the set, so it is left out.
        if (!value) continue;
      }
      if (out.back() != '[') out += ',';
      writeElement(out, key, value);
    }
    out += ']';
  }

  // Uses the object form even for lists, because there a single key can be changed, or removed
  // with null. patch() reads this form when the pass is from a stream.
  void writeForStream(const Entity& entity, std::string& out) const override {
    this->writeObject(entity, out);
  }

  void patch(Entity& entity, const Json& json, const Place& place, Pass pass) const override {
    if constexpr (kIsLink<V>) {
      refuseLink(json, place);
    } else if (isList() && !pass.fromStream && !json.is_null()) {
      replaceList(this->attr(entity), json, place, pass);
    } else {
      auto& map = this->attr(entity);
      const auto put = [&](const K& key, const Json& given, const Place& at) {
        if (pass.step == Step::shrink) return;
        // A new key that the bound does not admit is skipped without a refusal; keys already
        // present are still updated.
        if (pass.bound && !map.get().find(key) && !pass.bound->mayAdd(true)) return;
        V value = map.get().get(key);
        readJson(given, value, at);
        map.is(key, std::move(value));
      };
      const auto remove = [&](const K& key) {
        // Only a key that is present lowers the count, so it has to be looked up before the
        // deletion.
        if (pass.bound && map.get().find(key)) --pass.bound->held;
        map.del(key);
      };
      this->patchObject(entity, json, place, pass, put, remove);
    }
  }

  std::size_t countMembers(const Entity& entity) const override {
    return this->attr(entity).get().size();
  }

  // Asks `enough` after each deletion, so a map that is not empty loses at least one entry per
  // call. The result tells whether the map is now empty.
  bool removeSomeMembers(Entity& entity, const std::function<bool()>& enough) const override {
    auto& map = this->attr(entity);
    while (!map.get().empty()) {
      map.del(map.get().items().begin()->first);
      if (enough()) return map.get().empty();
    }
    return true;
  }

  void writeChange(const Entity& entity, const void* key, const void*, std::string& out,
                   const FieldSchema::MemberVisitor&,
                   const FieldSchema::MemberVisitor&) const override {
    // Looks up the value as it is at the time of writing: a key that has gone since gives null.
    const V* value = this->attr(entity).get().find(*static_cast<const K*>(key));
    out += '{';
    writeJsonKey(out, *static_cast<const K*>(key));
    out += ':';
    value ? writeValue(out, *value) : void(out += "null");
    out += '}';
  }

 private:
  const char* valueName() const { return this->format_.valueName; }
  bool isList() const { return kIsSet || (kCompoundKey && valueName()); }

  void writeElement(std::string& out, const K& key, const V& value) const {
    writeJson(out, key);
    if (kIsSet) return;
    // Reopens the key's object by overwriting its closing brace. With valueName "b" and value 2,
    // the key {"a":1} becomes {"a":1, and then {"a":1,"b":2}.
    out.back() = ',';
    writeJsonString(out, valueName());
    out += ':';
    writeValue(out, value);
    out += '}';
  }

  std::pair<K, V> readElement(const Json& json, const Place& place) const {
    std::pair<K, V> element{};
    if constexpr (kIsSet) {
      readJson(json, element.first, place);
      element.second = true;
    } else if constexpr (kCompoundKey) {
      // The value's name is passed as the ignored field; otherwise it would be refused as an
      // unknown attribute of the key. A value that is missing or null stays at its default.
      readJsonFields(json, element.first, place, valueName());
      const auto value = json.find(valueName());
      if (value != json.end() && !value->is_null()) {
        readJson(*value, element.second, place.attribute(valueName()));
      }
    }
    this->checkKey(element.first, place);
    return element;
  }

  // Reads and checks the whole list in each step. For keys 1 and 2 and the list [2,3], the grow
  // step sets 2 and 3 and the shrink step deletes 1. An empty list deletes everything.
  void replaceList(Map<K, V>& map, const Json& json, const Place& place, Pass pass) const {
    if (!json.is_array()) place.refuse(json, "an array");
    std::set<K> listed;
    for (std::size_t index = 0; index < json.size(); ++index) {
      // The place refers to the index text, a temporary that lasts only until this statement ends.
      auto [key, value] = readElement(json[index], place.member(std::to_string(index)));
      if (pass.step == Step::grow) map.is(key, std::move(value));
      listed.insert(std::move(key));
    }
    if (pass.step != Step::shrink) return;
    for (const K& key : map.get().keys()) {
      if (!listed.contains(key)) map.del(key);
    }
  }
};

template <class K, class M>
class FieldOf<Collection<K, M>, MapFormat<K>> final : public KeyedField<Collection<K, M>> {
  using Visitor = FieldSchema::MemberVisitor;

 public:
  using KeyedField<Collection<K, M>>::KeyedField;
  bool ownsMembers() const override { return true; }

  void write(const Entity& entity, std::string& out) const override {
    this->writeObject(entity, out);
  }

  void patch(Entity& entity, const Json& json, const Place& place, Pass pass) const override {
    auto& members = this->attr(entity);
    const auto put = [&](const K& key, const Json& given, const Place& at) {
      auto member = members.get().get(key);
      // The shrink step still descends into members that exist, to remove what is null inside
      // them, but it creates none.
      if (!member && pass.step == Step::shrink) return;
      if (!member && pass.step == Step::grow && pass.bound &&
          !pass.bound->mayAdd(schemaOf<M>().describesWhole(given))) {
        return;
      }
      // Only the presence of kPublishedWhole counts, not its value. Such a member is patched first
      // and handed to memberIs() afterwards, while others are entered with is() and then filled
      // in.
      constexpr bool kWhole = requires { M::kPublishedWhole; };
      if (!member)
        member = pass.step == Step::check || kWhole ? members.create(key) : members.is(key);
      schemaOf<M>().patch(*member, given, at, pass);
      if (kWhole && pass.step == Step::grow) members.memberIs(key, member);
    };
    const auto remove = [&](const K& key) {
      const auto member = members.get().get(key);
      // The member is emptied, then counted, then deleted. Counting after the deletion would need
      // a member that the collection no longer has.
      if (member && !pass.fromStream) schemaOf<M>().removeMembers(*member, place);
      if (member && pass.bound) pass.bound->held -= 1 + schemaOf<M>().countMembers(*member);
      members.del(key);
    };
    this->patchObject(entity, json, place, pass, put, remove);
  }

  // Each member counts as one plus what it holds: two members that hold 3 and 0 make 5.
  std::size_t countMembers(const Entity& entity) const override {
    const auto& members = this->attr(entity).get();
    std::size_t count = members.size();
    for (const auto& [key, member] : members.items()) count += schemaOf<M>().countMembers(*member);
    return count;
  }

  // Works depth first: a member is deleted only once its own schema reports it empty. If `enough`
  // stops that earlier, the member stays and the result is false.
  bool removeSomeMembers(Entity& entity, const std::function<bool()>& enough) const override {
    auto& members = this->attr(entity);
    while (!members.get().empty()) {
      // Copies: emptying the member may change the collection.
      const auto [key, member] = *members.get().items().begin();
      if (!schemaOf<M>().removeSomeMembers(*member, enough)) return false;
      members.del(key);
      if (enough()) return members.get().empty();
    }
    return true;
  }

  void visitMembers(const Entity& entity, const Visitor& visit) const override {
    for (const auto& [key, member] : this->attr(entity).get().items()) {
      visit(keyText(key), *member, schemaOf<M>());
    }
  }

  void visitMembersAfter(const Entity& entity, const std::any* after,
                         const FieldSchema::ResumableVisitor& visit) const override {
    const auto& members = this->attr(entity).get().items();
    // Continues behind the key last visited, even if that has been deleted since: with 1 and 5
    // left, `after` 3 gives 5. `after` must hold exactly a K, as handed to the visitor below, or
    // the cast throws.
    auto member = after ? members.upper_bound(std::any_cast<const K&>(*after)) : members.begin();
    for (; member != members.end(); ++member) {
      if (!visit(keyText(member->first), std::any(member->first), *member->second, schemaOf<M>()))
        return;
    }
  }

  void writeChange(const Entity& entity, const void* key, const void* previous, std::string& out,
                   const Visitor& gone, const Visitor& added) const override {
    const std::string name = keyText(*static_cast<const K*>(key));
    // Null comes first even for a member that was replaced, so a reader drops the old one before
    // `added` reports the new one.
    out += "{" + name + ":null}";
    if (const auto& old = *static_cast<const Fenna::Ptr<M>*>(previous)) {
      gone(name, *old, schemaOf<M>());
    }
    if (const auto member = this->attr(entity).get().get(*static_cast<const K*>(key))) {
      added(name, *member, schemaOf<M>());
    }
  }

 private:
  static std::string keyText(const K& key) {
    std::string text;
    writeJsonKey(text, key);
    return text;
  }
};

// An entity declares an attribute as an overload of vekField for one line number, which lets the
// lines be probed one by one at compile time.
template <class E, int kLine>
concept HasFieldAt = requires {
  E::vekField(Line<kLine>{});
};

/// The first line from `from` on that declares an attribute, or kMaxEntityLines.
template <class E, int... kLine>
consteval int nextField(int from, std::integer_sequence<int, kLine...>) {
  constexpr bool kHasField[]{HasFieldAt<E, kLine>...};
  while (from < kMaxEntityLines && !kHasField[from]) ++from;
  return from;
}

// The entity's type ends here: the class created depends on the attribute's type and format alone.
template <class E, class A, class Format, class Default>
void addField(Schema::Fields& fields, const Field<E, A, Format, Default>& field) {
  fields.emplace_back(static_cast<const FieldSchema*>(new FieldOf<A, Format>(field)));
}

// Adds the attributes in the order of their lines, one instantiation for each. With attributes at
// 12 and 15 it searches from 0, 13 and 16, and the last search ends the recursion.
template <class E, int kFrom = 0>
void addFields(Schema::Fields& fields) {
  constexpr int kLine = nextField<E>(kFrom, std::make_integer_sequence<int, kMaxEntityLines>{});
  if constexpr (kLine < kMaxEntityLines) {
    addField(fields, E::vekField(Line<kLine>{}));
    addFields<E, kLine + 1>(fields);
  }
}

template <class E>
Schema makeSchema() {
  Schema::Fields fields;
  addFields<E>(fields);
  Schema::Factory factory = nullptr;
  // An entity that needs constructor arguments gets a null factory.
  if constexpr (std::is_default_constructible_v<E>) {
    factory = []() -> Fenna::Ptr<Entity> { return Fenna::make<E>(); };
  }
  // True as soon as E has a member of this name, even one that is false.
  constexpr bool kTransparent = requires { E::kTransparent; };
  Schema::WholeCheck wholeCheck = nullptr;
  if constexpr (requires(const E& entity, const Place& place) {
                  E::vekCheckWhole(entity, place);
                }) {
    wholeCheck = [](const Entity& entity, const Place& place) {
      E::vekCheckWhole(static_cast<const E&>(entity), place);
    };
  }
  return {std::move(fields), factory, kTransparent, wholeCheck};
}

}  // namespace Detail

// Made on first use and kept, so references to it stay valid. Making it does not ask for the
// schemas of members, which the fields look up only when they are used; an entity type may
// therefore contain itself.
template <class E>
const Schema& schemaOf() {
  static const Schema schema = Detail::makeSchema<E>();
  return schema;
}

}  // namespace Vek
