// Runs one credential storage operation in a process of its own, so that the
// test can point it at a private session bus:
//
//   vl_credentials_probe SERVICE get NAME
//   vl_credentials_probe SERVICE set NAME VALUE
//   vl_credentials_probe SERVICE delete NAME
//
// Prints one JSON line: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/credentials.h"

int main(int argc, char** argv) {
  using nlohmann::json;
  if (argc < 4) {
    std::cerr << "usage: vl_credentials_probe SERVICE get|set|delete NAME [VALUE]" << std::endl;
    return 2;
  }
  auto store = vl::platform::make_credential_store({.service = argv[1], .label = "Velbrook Companion test"});
  const std::string op = argv[2];
  const std::string name = argv[3];
  json out;
  if (op == "get") {
    auto r = store->get(name);
    out =
        r ? json{{"ok", true}, {"value", *r ? json(**r) : json()}} : json{{"ok", false}, {"error", r.error().message}};
  } else if (op == "set" && argc == 5) {
    auto r = store->set(name, argv[4]);
    out = r ? json{{"ok", true}} : json{{"ok", false}, {"error", r.error().message}};
  } else if (op == "delete") {
    auto r = store->remove(name);
    out = r ? json{{"ok", true}} : json{{"ok", false}, {"error", r.error().message}};
  } else {
    std::cerr << "unknown operation " << op << std::endl;
    return 2;
  }
  std::cout << out.dump() << std::endl;
  return 0;
}
