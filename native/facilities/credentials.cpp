/*
 * Serves the page commands that read, set and delete two named tokens, running the storage calls
 * one at a time on a worker thread. A handler checks its arguments at once, then submit() queues a
 * closure with the reply, and work() runs it and settles that reply. The store is wrapped so that
 * a secret whose write failed can still be read; the wrapper needs no lock because only the worker
 * uses it. After stop(), queued and new jobs are rejected.
 */
#include "facilities/credentials.h"

#include <map>

#include "core/app.h"
#include "core/facilities.h"

namespace vl {

// The comparison is exact and case-sensitive. A refused key is echoed as an escaped JSON string,
// with invalid UTF-8 replaced so that dump() does not throw.
Result<std::string> credential_key(const Invocation& call) {
  auto key = arg_string(call, "key");
  if (!key) return key.error();
  if (*key == "access_token" || *key == "refresh_token") return key;
  return fail("invalid credential key " + json(*key).dump(-1, ' ', false, json::error_handler_t::replace) +
              ": expected \"access_token\" or \"refresh_token\"");
}

namespace {

// A secret whose write failed stays readable for the rest of the run (in this
// process only, never written anywhere): a renewed session token replaces one
// the service has already spent, and the other window must find the new one.
// Used from the facility's worker thread only.
class RunHeldCredentials final : public platform::CredentialStore {
 public:
  explicit RunHeldCredentials(std::unique_ptr<platform::CredentialStore> store) : store_(std::move(store)) {}

  Result<std::optional<std::string>> get(std::string_view name) override {
    // A held secret is newer than the stored one, so it wins.
    if (auto it = held_.find(name); it != held_.end()) return std::optional<std::string>(it->second);
    return store_->get(name);
  }
  // The failure is still returned to the caller. If "A" is stored and setting "B" fails, get()
  // gives "B"; once "C" is written, the held "B" must go or it would hide "C".
  Result<void> set(std::string_view name, std::string_view secret) override {
    auto r = store_->set(name, secret);
    if (r) {
      held_.erase(std::string(name));
    } else {
      held_.insert_or_assign(std::string(name), std::string(secret));
    }
    return r;
  }
  Result<void> remove(std::string_view name) override {
    // Dropped whatever the store answers, so a removed secret cannot come back from memory.
    held_.erase(std::string(name));
    return store_->remove(name);
  }

 private:
  std::unique_ptr<platform::CredentialStore> store_;
  std::map<std::string, std::string, std::less<>> held_;
};

}  // namespace

CredentialsFacility::CredentialsFacility(std::unique_ptr<platform::CredentialStore> store)
    : store_(std::make_unique<RunHeldCredentials>(std::move(store))) {}

// The worker uses a raw `this`, and destroying a joinable std::thread terminates the process, so
// it has to be joined first.
CredentialsFacility::~CredentialsFacility() { stop(); }

void add_credentials_commands(CommandSurface& commands, std::shared_ptr<CredentialsFacility> facility) {
  commands.add("credentials.get", Access::Granted, [facility](const Invocation& call, Reply reply) {
    auto key = credential_key(call);
    if (!key) return reply.reject(key.error().message);
    facility->submit(
        [key = *key](platform::CredentialStore& store) -> Result<json> {
          auto secret = store.get(key);
          if (!secret) return secret.error();
          // An absent secret is a JSON null, not an error.
          return *secret ? json(**secret) : json();
        },
        std::move(reply));
  });
  commands.add("credentials.set", Access::Granted, [facility](const Invocation& call, Reply reply) {
    auto key = credential_key(call);
    if (!key) return reply.reject(key.error().message);
    auto value = arg_string(call, "value");
    if (!value) return reply.reject(value.error().message);
    facility->submit(
        [key = *key, value = *value](platform::CredentialStore& store) -> Result<json> {
          if (auto r = store.set(key, value); !r) return r.error();
          return json();
        },
        std::move(reply));
  });
  commands.add("credentials.delete", Access::Granted, [facility](const Invocation& call, Reply reply) {
    auto key = credential_key(call);
    if (!key) return reply.reject(key.error().message);
    facility->submit(
        [key = *key](platform::CredentialStore& store) -> Result<json> {
          if (auto r = store.remove(key); !r) return r.error();
          return json();
        },
        std::move(reply));
  });
}

void CredentialsFacility::submit(std::function<Result<json>(platform::CredentialStore&)> run, Reply reply) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(Job{std::move(run), reply});
      // Started by the first job, under the mutex that guards stopping_, so no thread can start
      // once stop() has set the flag.
      if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
      wake_.notify_one();
      return;
    }
  }
  reply.reject("credential storage unavailable: the application is closing");
}

void CredentialsFacility::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Tested before the queue is touched: jobs still waiting are left for stop() to reject.
    if (stopping_) break;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // Released during the storage call, so submit() does not block behind a slow store.
    lock.unlock();
    job.reply.settle(job.run(*store_));  // the shell carries the answer to the main thread
    lock.lock();
  }
}

// Can be called again, as happens with the exit hook followed by the destructor: the queue is then
// empty and the worker no longer joinable.
void CredentialsFacility::stop() {
  std::deque<Job> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    left.swap(queue_);
  }
  wake_.notify_all();
  // Waits for the job in progress, which still settles its own reply.
  if (worker_.joinable()) worker_.join();
  for (auto& job : left) job.reply.reject("credential storage unavailable: the application is closing");
}

Result<void> register_credentials_facility(App& app) {
  auto facility = std::make_shared<CredentialsFacility>(
      platform::make_credential_store({.service = app.config().identifier, .label = app.config().product_name}));
  add_credentials_commands(app.commands(), facility);
  // The command handlers share ownership too, so the worker is stopped explicitly and not left to
  // the destructor.
  app.at_exit([facility] { facility->stop(); });
  return {};
}

}  // namespace vl
