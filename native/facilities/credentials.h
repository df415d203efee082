// The page's access to the two session tokens in the credential storage:
//   credentials.get {key}          -> the token, or null when none is stored
//   credentials.set {key, value}   -> null
//   credentials.delete {key}       -> null (also when none is stored)
// `key` is "access_token" or "refresh_token". The calls run one at a time on
// the facility's worker thread, so the main loop never waits for the storage.
// A value whose set failed is still what get answers for the rest of the run
// (the set itself reports the failure).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/commands.h"
#include "platform/credentials.h"

namespace vl {

class CredentialsFacility {
 public:
  explicit CredentialsFacility(std::unique_ptr<platform::CredentialStore> store);
  ~CredentialsFacility();
  CredentialsFacility(const CredentialsFacility&) = delete;
  CredentialsFacility& operator=(const CredentialsFacility&) = delete;

  // Runs `run` on the worker thread and answers `reply` with its result.
  void submit(std::function<Result<json>(platform::CredentialStore&)> run, Reply reply);
  // Ends the worker after the call in progress; calls still queued are rejected.
  void stop();

 private:
  struct Job {
    std::function<Result<json>(platform::CredentialStore&)> run;
    Reply reply;
  };
  void work();

  std::unique_ptr<platform::CredentialStore> store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread worker_;  // started by the first call
};

// Adds the credentials.* commands; they keep the facility alive.
void add_credentials_commands(CommandSurface& commands, std::shared_ptr<CredentialsFacility> facility);

// "access_token" or "refresh_token"; anything else is refused with a clear text.
Result<std::string> credential_key(const Invocation& call);

}  // namespace vl
