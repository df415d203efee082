// Test support (vl_tests only): temporary folders, child commands, the test
// certificates and a local HTTPS server with canned replies that records
// every request (tools/test-https-server.py).
//
//   TestServer server;                                    // HTTPS on 127.0.0.1:<free port>
//   server.route("/latest.json", {200, {{"Content-Type", "application/json"}}, R"({"version":"0.1.18"})"});
//   server.url("storage.localhost", "/upload")            // "https://storage.localhost:<port>/upload"
//   server.requests()                                     // what arrived, as JSON objects
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a program to completion (at most `limit`, then it is killed) with
// stdin from /dev/null; returns its exit status (-1 if it could not run or
// was killed) and, when `output` is given, what it wrote to stdout and stderr.
int run_command(const std::vector<std::string>& argv, std::string* output = nullptr,
                std::chrono::seconds limit = std::chrono::seconds(60));

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view content);

// tools/test-certs.sh output under the build folder (generated once).
struct TestCerts {
  fs::path ca;
  fs::path cert;
  fs::path key;
};
const TestCerts& test_certs();

struct Route {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                        // "{port}" is replaced by the server's port
  std::optional<fs::path> body_file;       // served instead of `body`
  bool chunked = false;                    // no Content-Length, chunked transfer encoding
  bool endless = false;                    // chunks of zeros until the client hangs up
  std::optional<std::size_t> stall_after;  // send this many body bytes, then nothing
};

// The value of header `name` (any case) in a recorded request, or "<absent>".
std::string header_of(const nlohmann::json& request, std::string_view name);

class TestServer {
 public:
  enum class Tls { On, Off };
  explicit TestServer(Tls tls = Tls::On);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(std::string_view host, std::string_view path) const;
  void route(const std::string& path, const Route& route);
  std::vector<nlohmann::json> requests() const;
  void clear_requests();

 private:
  void write_routes() const;

  TempDir dir_;
  nlohmann::json routes_ = nlohmann::json::object();
  Tls tls_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vl::testing
