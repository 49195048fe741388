// Values as JSON. Writing appends text, so that a large entity never exists as a tree.
#pragma once

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/runtime/Value.h"

namespace Vek {

using Json = nlohmann::json;

/// Bad input; what() reads "<place>: <cause>".
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Where in a document a value stands. It refers to its parent and its name: keep it on the stack.
class Place {
 public:
  explicit Place(std::string_view root) : name_(root) {}
  Place attribute(std::string_view name) const { return {this, name, false}; }
  Place member(std::string_view key) const { return {this, key, true}; }

  [[noreturn]] void refuse(std::string_view cause) const;
  /// What refuse() throws, for a caller that hands it back instead.
  InputError refusal(std::string_view cause) const;
  /// Refuses with "<value> is not <expected>".
  [[noreturn]] void refuse(const Json& value, std::string_view expected) const;

 private:
  Place(const Place* parent, std::string_view name, bool isKey)
      : parent_(parent), name_(name), isKey_(isKey) {}
  std::string text() const;

  const Place* parent_ = nullptr;
  std::string_view name_;
  bool isKey_ = false;
};

/// Throws InputError for text that is malformed or nested deeper than any entity.
Json parseJson(std::string_view text, const Place& place);
/// The same into `json`, but the refusal is returned: for a peer's stream, in which malformed text
/// is to be expected, and a throw costs far more than a return.
std::optional<InputError> parseJson(std::string_view text, const Place& place, Json& json);

/// Bytes that are not UTF-8 become the replacement character.
void writeJsonString(std::string& out, std::string_view text);

/// A number with bounds that is a type of its own, such as a VLAN number.
template <class T>
concept Bounded = requires(const T& number) {
  T::kMin;
  T::kMax;
  number.value();
};

template <class T>
concept Optional = std::same_as<T, std::optional<typename T::value_type>>;

template <std::integral T>
T readInteger(const Json& json, T min, T max, const Place& place) {
  // A whole number beyond 64 bits comes as floating point: it is out of range, not a fraction.
  constexpr double kBeyond64Bits = 0x1p63;
  if (json.is_number_float() && std::trunc(json.get<double>()) == json.get<double>() &&
      std::abs(json.get<double>()) >= kBeyond64Bits) {
    place.refuse(json, fmt::format("in {}..{}", min, max));
  }
  if (!json.is_number_integer()) place.refuse(json, "a whole number");
  const auto within = [&](auto n) { return !std::cmp_less(n, min) && !std::cmp_greater(n, max); };
  if (!(json.is_number_unsigned() ? within(json.get<U64>()) : within(json.get<S64>()))) {
    place.refuse(json, fmt::format("in {}..{}", min, max));
  }
  return json.get<T>();
}

template <class T>
void writeJson(std::string& out, const T& value);

/// The fields of a compound value, without the braces.
template <Compound T>
void writeJsonFields(std::string& out, const T& value) {
  std::size_t index = 0;
  const auto writeField = [&](const auto& field) {
    if (index > 0) out += ',';
    // A name is an identifier, which JSON takes as it is.
    out.append(1, '"').append(nameAt(T::kFieldNames, index++)).append("\":");
    writeJson(out, field);
  };
  std::apply([&](const auto&... field) { (writeField(field), ...); }, value.fields());
}

template <class T>
void writeJson(std::string& out, const T& value) {
  if constexpr (std::same_as<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    // The shortest text that reads back as the same number; JSON has none for infinity.
    std::array<char, 32> text;
    const T finite = std::isfinite(double(value)) ? value : T{};
    out.append(text.data(), std::to_chars(text.begin(), text.end(), finite).ptr);
  } else if constexpr (Bounded<T>) {
    writeJson(out, value.value());
  } else if constexpr (std::same_as<T, std::string>) {
    writeJsonString(out, value);
  } else if constexpr (Optional<T>) {
    value ? writeJson(out, *value) : void(out += "null");
  } else if constexpr (Compound<T> && !Textual<T>) {
    out += '{';
    writeJsonFields(out, value);
    out += '}';
  } else {
    writeJsonString(out, toText(value));
  }
}

template <class T>
void readJson(const Json& json, T& value, const Place& place);

/// Merges an object into a compound value; the field `ignored` is somebody else's.
template <Compound T>
void readJsonFields(const Json& json, T& value, const Place& place, std::string_view ignored = {}) {
  if (!json.is_object()) place.refuse(json, "an object");
  for (auto item = json.begin(); item != json.end(); ++item) {
    const Place at = place.attribute(item.key());
    const auto readField = [&]<std::size_t kIndex>() {
      if (nameAt(T::kFieldNames, kIndex) != item.key()) return false;
      if (item->is_null()) {
        const T defaults{};
        std::get<kIndex>(value.fields()) = std::get<kIndex>(defaults.fields());
      } else {
        readJson(*item, std::get<kIndex>(value.fields()), at);
      }
      return true;
    };
    const bool known = [&]<std::size_t... kIndex>(std::index_sequence<kIndex...>) {
      return (readField.template operator()<kIndex>() || ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(value.fields())>>{});
    if (!known && (ignored.empty() || item.key() != ignored)) at.refuse("unknown attribute");
  }
}

template <class T>
T readJsonText(const Json& json, const Place& place) {
  const std::string* text = json.get_ptr<const std::string*>();
  if constexpr (std::same_as<T, std::string>) {
    if (!text) place.refuse(json, "a text");
    return *text;
  } else if constexpr (std::same_as<T, Fenna::Bytes>) {
    if (auto bytes = text ? fromHex(*text) : std::nullopt) return *bytes;
    place.refuse(json, "a string of hexadecimal bytes");
  } else if constexpr (NamedEnum<T>) {
    const std::string_view names = vekEnumNames(T{});
    for (std::size_t index = 0; text && !nameAt(names, index).empty(); ++index) {
      if (nameAt(names, index) == *text) return T(index);
    }
    place.refuse(json, fmt::format("one of {}", names));
  } else {
    if (auto parsed = text ? T::parse(*text) : std::nullopt) return *parsed;
    place.refuse(json, T::kDescription);
  }
}

/// Throws InputError. Fields of a compound value that `json` leaves out keep their values.
template <class T>
void readJson(const Json& json, T& value, const Place& place) {
  if constexpr (std::same_as<T, bool>) {
    if (!json.is_boolean()) place.refuse(json, "true or false");
    value = json.get<bool>();
  } else if constexpr (std::integral<T>) {
    value = readInteger(json, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), place);
  } else if constexpr (std::floating_point<T>) {
    if (!json.is_number() || json.get<T>() < 0) place.refuse(json, "a number of seconds");
    value = json.get<T>();
  } else if constexpr (Bounded<T>) {
    value = T(readInteger(json, T::kMin, T::kMax, place));
  } else if constexpr (Optional<T>) {
    readJson(json, value ? *value : value.emplace(), place);
  } else if constexpr (Compound<T> && !Textual<T>) {
    readJsonFields(json, value, place);
  } else {
    value = readJsonText<T>(json, place);
  }
}

/// The name of an object's member: a key's JSON text, quoted unless it is a string already.
template <class K>
void writeJsonKey(std::string& out, const K& key) {
  std::string text;
  writeJson(text, key);
  text.front() == '"' ? void(out += text) : writeJsonString(out, text);
}

template <class K>
K readJsonKey(const std::string& name, const Place& place) {
  K key{};
  if constexpr (std::integral<K> || Bounded<K>) {
    const Json number = Json::accept(name) ? parseJson(name, place) : Json();
    readJson(number.is_number() && number.dump() == name ? number : Json(name), key, place);
  } else if constexpr (Compound<K> && !Textual<K>) {
    readJson(parseJson(name, place), key, place);
  } else {
    readJson(Json(name), key, place);
  }
  return key;
}

}  // namespace Vek
