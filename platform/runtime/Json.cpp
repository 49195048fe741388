#include "platform/runtime/Json.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace Vek {
namespace {

// Twice what the deepest entity needs. Copying and printing a JSON tree are recursive.
constexpr int kMaxDepth = 24;
// Of a refused value or name, a message shows this much.
constexpr std::size_t kMaxShown = 120;

/// The whole numbers of the last text parsed that are too large for 64 bits, which the parser
/// keeps as floating point: each by its value, as it was written, so that a refusal repeats it
/// and not "1e+20". Cleared for each text, it keeps its room, so that a parse leaves no memory
/// taken that the next one does not reuse.
class LargeWholeNumbers {
 public:
  void clear() {
    numbers_.clear();
    texts_.clear();
  }
  void add(double value, std::string_view written) {
    numbers_.push_back({value, texts_.size(), written.size()});
    texts_.append(written);
  }
  /// As last written, if it was.
  std::optional<std::string> find(double value) const {
    const auto found =
        std::find_if(numbers_.rbegin(), numbers_.rend(),
                     [value](const Number& number) { return number.value == value; });
    if (found == numbers_.rend()) return std::nullopt;
    return texts_.substr(found->offset, found->length);
  }

 private:
  struct Number {
    double value;
    std::size_t offset, length;  // In texts_.
  };
  std::vector<Number> numbers_;
  std::string texts_;
};
LargeWholeNumbers largeWholeNumbers;

/// Builds the tree as the parser's own does, and notes the large whole numbers. A parse error is
/// kept, not thrown.
class Builder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  bool number_float(double value, const std::string& written) {
    if (written.find_first_of(".eE") == std::string::npos) largeWholeNumbers.add(value, written);
    return json_sax_dom_parser::number_float(value, written);
  }

  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const Exception& error) {
    cause = causeOf(error);
    return false;
  }

  std::string cause;

 private:
  /// The parser's message, "[json.exception.<id>] <the cause>; last read: ...".
  static std::string causeOf(const Json::exception& error) {
    const std::string_view message = error.what();
    const std::string_view cause = message.substr(message.find(' ') + 1);
    return std::string(cause.substr(0, cause.find("; last read")));
  }
};

std::string dump(const Json& json) {
  if (json.is_number_float()) {
    if (auto written = largeWholeNumbers.find(json.get<double>())) return *std::move(written);
  }
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string shortened(std::string_view text) {
  std::string shown(text.substr(0, kMaxShown));
  std::replace_if(
      shown.begin(), shown.end(), [](unsigned char c) { return std::iscntrl(c); }, '?');
  return text.size() > kMaxShown ? shown + "..." : shown;
}

/// How many times `c` is in `text`, found by the C library's search rather than byte by byte.
std::size_t countOf(std::string_view text, char c) {
  std::size_t count = 0;
  for (std::size_t at = text.find(c); at != std::string_view::npos; at = text.find(c, at + 1)) {
    ++count;
  }
  return count;
}

bool nestedTooDeeply(std::string_view text) {
  // Nesting takes an opening for each level: most texts have too few for the walk below, which
  // looks at each byte.
  if (countOf(text, '[') + countOf(text, '{') <= std::size_t{kMaxDepth}) return false;
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') inString = !inString;
    if (inString && c == '\\') ++i;
    if (inString) continue;
    if (c == ']' || c == '}') --depth;
    if ((c == '[' || c == '{') && ++depth > kMaxDepth) return true;
  }
  return false;
}

}  // namespace

std::string Place::text() const {
  if (!parent_) return shortened(name_);
  return parent_->text() + (isKey_ ? "[" + shortened(name_) + "]" : "." + shortened(name_));
}

InputError Place::refusal(std::string_view cause) const {
  return InputError(fmt::format("{}: {}", text(), cause));
}

void Place::refuse(std::string_view cause) const { throw refusal(cause); }

void Place::refuse(const Json& value, std::string_view expected) const {
  refuse(fmt::format("{} is not {}", shortened(dump(value)), expected));
}

std::optional<InputError> parseJson(std::string_view text, const Place& place, Json& json) {
  if (nestedTooDeeply(text)) {
    return place.refusal(fmt::format("nested deeper than {} levels", kMaxDepth));
  }
  // The parser would take it for the end of the text, and ignore what follows.
  if (text.find('\0') != std::string_view::npos) return place.refusal("holds a NUL byte");
  largeWholeNumbers.clear();
  json = Json();
  Builder builder(json);
  try {
    if (Json::sax_parse(text, &builder)) return std::nullopt;
  } catch (const Json::exception& error) {  // Not a parse error, which the builder keeps.
    builder.parse_error(0, {}, error);
  }
  json = Json();
  return place.refusal(builder.cause);
}

Json parseJson(std::string_view text, const Place& place) {
  Json json;
  if (auto refusal = parseJson(text, place, json)) throw *std::move(refusal);
  return json;
}

void writeJsonString(std::string& out, std::string_view text) {
  const auto plain = [](unsigned char c) { return c >= ' ' && c < 0x7f && c != '"' && c != '\\'; };
  if (std::all_of(text.begin(), text.end(), plain)) {
    out.append(1, '"').append(text).append(1, '"');
  } else {
    out += dump(text);
  }
}

}  // namespace Vek
