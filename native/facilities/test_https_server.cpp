/*
 * Gives tests temporary folders, bounded helper commands and a local web server run as a separate
 * Python process. TestServer and that process talk through files in one TempDir: routes go out as
 * routes.json, while the port and the request log are read back. The constructor writes the routes
 * first, then spawns the server and polls for its port. The certificates are made through
 * run_command, which shares spawn and wait_bounded with the server.
 */
#include "facilities/test_https_server.h"
#include "base/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vl::testing {
namespace {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added, so descriptor 1 must already be the output file when it
  // is copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // The "p" variant searches PATH for names without a slash, such as "bash".
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `pid` at most `limit`; kills it when the time is up.
int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A program ended by a signal gives -1, the same as one that could not be waited for.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The blocking wait after SIGKILL collects the process, so no zombie remains.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vl-test-XXXXXX").string();
  // mkdtemp replaces the X characters inside `pattern` itself, so the string holds the real folder
  // name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

int run_command(const std::vector<std::string>& argv, std::string* output, std::chrono::seconds limit) {
  TempDir dir;
  fs::path out = dir.path() / "output";
  pid_t pid = spawn(argv, out);
  if (pid < 0) return -1;
  int status = wait_bounded(pid, limit);
  // Read before `dir` goes out of scope and deletes the file. A command killed at the limit still
  // hands over what it wrote until then.
  if (output) *output = read_file(out);
  return status;
}

std::string read_file(const fs::path& path) { return read_text_file(path).value_or(""); }

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

const TestCerts& test_certs() {
  // The script runs on the first call only. If the initializer throws, the static stays
  // uninitialized and the next call tries again.
  static const TestCerts certs = [] {
    fs::path dir = fs::path(VL_BINARY_DIR) / "cache" / "test-certs";
    std::string output;
    int status = run_command({"bash", std::string(VL_SOURCE_DIR) + "/tools/test-certs.sh", dir.string()}, &output);
    if (status != 0) throw std::runtime_error("tools/test-certs.sh failed: " + output);
    return TestCerts{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  }();
  return certs;
}

TestServer::TestServer(Tls tls) : tls_(tls) {
  write_routes();
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(VL_SOURCE_DIR) + "/tools/test-https-server.py",
                                   "--routes",
                                   (dir_.path() / "routes.json").string(),
                                   "--log",
                                   (dir_.path() / "requests.jsonl").string(),
                                   "--port-file",
                                   (dir_.path() / "port").string()};
  if (tls == Tls::On) {
    const auto& certs = test_certs();
    argv.insert(argv.end(), {"--cert", certs.cert.string(), "--key", certs.key.string()});
  }
  pid_ = spawn(argv, dir_.path() / "server.log");
  // port_ is still 0 on this and the other early exits, so running() reports false and no
  // exception is thrown.
  if (pid_ < 0) return;
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string port = read_file(dir_.path() / "port");
    if (!port.empty()) {
      port_ = std::stoi(port);
      return;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The server exited before giving a port and has just been reaped, so the destructor must
      // not signal this id.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Five seconds to react to SIGTERM, then SIGKILL. dir_ is destroyed after this body, so the
    // process is gone before its files are.
    wait_bounded(pid_, 5s);
  }
}

std::string TestServer::url(std::string_view host, std::string_view path) const {
  return std::string(tls_ == Tls::On ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) +
         std::string(path);
}

void TestServer::route(const std::string& path, const Route& r) {
  nlohmann::json headers = nlohmann::json::array();
  // Each header becomes a two-element array such as ["Content-Type","text/html"], which keeps
  // order and repeated names where an object would not.
  for (const auto& [k, v] : r.headers) headers.push_back({k, v});
  nlohmann::json entry = {{"status", r.status}, {"headers", headers}, {"body", r.body}, {"chunked", r.chunked}};
  if (r.body_file) entry["body_file"] = r.body_file->string();
  if (r.endless) entry["endless"] = true;
  if (r.stall_after) entry["stall_after"] = *r.stall_after;
  // A second call for the same path replaces the earlier entry; the whole table is then written
  // again.
  routes_[path] = entry;
  write_routes();
}

void TestServer::write_routes() const {
  // Writing beside the target and renaming means a reader finds either the old table or the
  // complete new one, not a half-written file.
  fs::path tmp = dir_.path() / "routes.json.tmp";
  write_file(tmp, routes_.dump());
  fs::rename(tmp, dir_.path() / "routes.json");
}

std::vector<nlohmann::json> TestServer::requests() const {
  std::vector<nlohmann::json> out;
  // A log that doesn't exist reads as an empty string and gives an empty list.
  std::istringstream lines(read_file(dir_.path() / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::string header_of(const nlohmann::json& request, std::string_view name) {
  auto lower = [](std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which a plain char can hold.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // The first match wins when a header occurs more than once.
  for (const auto& h : request["headers"])
    if (lower(h[0].get<std::string>()) == lower(std::string(name))) return h[1].get<std::string>();
  return "<absent>";
}

void TestServer::clear_requests() {
  std::error_code ec;
  fs::remove(dir_.path() / "requests.jsonl", ec);
}

}  // namespace vl::testing
