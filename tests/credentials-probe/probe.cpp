// Runs credential storage operations in a process of its own, so that the
// test can point it at a private session bus:
//
//   vl_credentials_probe SERVICE OPERATION...
//
// where each OPERATION is "get NAME", "set NAME VALUE" or "delete NAME"; they
// run in order on one store. Prints one JSON line for each:
// {"ok":true,"value":...} or {"ok":false,"error":"..."}.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/credentials.h"

int main(int argc, char** argv) {
  using nlohmann::json;
  if (argc < 4) {
    std::cerr << "usage: vl_credentials_probe SERVICE (get NAME | set NAME VALUE | delete NAME)..." << std::endl;
    return 2;
  }
  auto store = vl::platform::make_credential_store({.service = argv[1], .label = "Velbrook Companion test"});
  for (int i = 2; i < argc;) {
    const std::string op = argv[i];
    if (i + 1 >= argc || (op == "set" && i + 2 >= argc)) {
      std::cerr << "missing arguments of " << op << std::endl;
      return 2;
    }
    const std::string name = argv[i + 1];
    json out;
    if (op == "get") {
      auto r = store->get(name);
      out = r ? json{{"ok", true}, {"value", *r ? json(**r) : json()}}
              : json{{"ok", false}, {"error", r.error().message}};
      i += 2;
    } else if (op == "set") {
      auto r = store->set(name, argv[i + 2]);
      out = r ? json{{"ok", true}} : json{{"ok", false}, {"error", r.error().message}};
      i += 3;
    } else if (op == "delete") {
      auto r = store->remove(name);
      out = r ? json{{"ok", true}} : json{{"ok", false}, {"error", r.error().message}};
      i += 2;
    } else {
      std::cerr << "unknown operation " << op << std::endl;
      return 2;
    }
    std::cout << out.dump() << std::endl;
  }
  return 0;
}
