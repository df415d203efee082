#include "core/commands.h"

#include "core/acl.h"

namespace vl {

void CommandSurface::add(std::string name, Access access, Handler handler) {
  commands_[std::move(name)] = Entry{access, std::move(handler)};
}

bool CommandSurface::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

void CommandSurface::dispatch(const Invocation& call, Reply reply) const {
  // Facility commands ("facility.operation") are checked against the grants
  // before anything else, whether or not this build implements them.
  if (is_facility_command(call.command) && !acl_allows(call.command, call.window()))
    return reply.reject("Command " + call.command + " not allowed by ACL");
  auto it = commands_.find(call.command);
  if (it == commands_.end()) return reply.reject("Command " + call.command + " not found");
  if (it->second.access == Access::Granted && !acl_allows(call.command, call.window()))
    return reply.reject("Command " + call.command + " not allowed by ACL");
  if (!call.args.is_object())
    return reply.reject("invalid args for command `" + call.command + "`: arguments must be a JSON object");
  it->second.handler(call, std::move(reply));
}

std::string describe_mismatch(const json& value, std::string_view expected) {
  std::string got;
  switch (value.type()) {
    case json::value_t::null: got = "null"; break;
    case json::value_t::boolean: got = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case json::value_t::number_integer: got = "integer `" + value.dump() + "`"; break;
    case json::value_t::number_unsigned: got = "integer `" + value.dump() + "`"; break;
    case json::value_t::number_float: got = "floating point `" + value.dump() + "`"; break;
    case json::value_t::string: got = "string " + value.dump(); break;
    case json::value_t::array: got = "sequence"; break;
    case json::value_t::object: got = "map"; break;
    default: got = "value"; break;
  }
  return "invalid type: " + got + ", expected " + std::string(expected);
}

namespace {

Error missing(const Invocation& call, std::string_view key) {
  return Error{"command " + call.command + " missing required key " + std::string(key)};
}

Error invalid(const Invocation& call, std::string_view key, const json& value, std::string_view expected) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + call.command + "`: " +
               describe_mismatch(value, expected)};
}

const json* find_arg(const Invocation& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> arg_string(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v) return missing(call, key);
  if (!v->is_string()) return invalid(call, key, *v, "a string");
  return v->get<std::string>();
}

Result<bool> arg_bool(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v) return missing(call, key);
  if (!v->is_boolean()) return invalid(call, key, *v, "a boolean");
  return v->get<bool>();
}

Result<std::uint64_t> arg_u64(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v) return missing(call, key);
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return invalid(call, key, *v, "u64");
}

Result<std::int64_t> arg_i64(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v) return missing(call, key);
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return invalid(call, key, *v, "i64");
}

Result<json> arg_json(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v) return missing(call, key);
  return *v;
}

Result<std::optional<std::string>> arg_optional_string(const Invocation& call, std::string_view key) {
  const json* v = find_arg(call, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return invalid(call, key, *v, "a string");
  return std::optional<std::string>{v->get<std::string>()};
}

}  // namespace vl
