#include "base/json_input.h"

namespace vl {
namespace {

using nlohmann::json;

// The deepest nesting of arrays and objects in `text`, counting only the
// brackets outside strings; stops counting once `limit` is passed. Whether
// the brackets match is left to the parser.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<json> parse_json(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes)
    return fail("the JSON text is too large (" + std::to_string(text.size()) + " bytes, at most " +
                std::to_string(limits.max_bytes) + ")");
  if (nesting_depth(text, limits.max_depth) > limits.max_depth)
    return fail("the JSON text is nested more than " + std::to_string(limits.max_depth) + " levels deep");
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ..." without the tag.
    std::string what = e.what();
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos)
      what.erase(0, close + 2);
    return fail(valid_utf8(what));
  }
}

std::string dump_json(const json& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

std::string valid_utf8(std::string_view text) {
  // The serialiser's own replacement, without the quotes and escapes of a JSON string.
  std::string quoted = dump_json(json(std::string(text)));
  return json::parse(quoted).get<std::string>();
}

}  // namespace vl
