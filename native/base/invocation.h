// A named call from the page and its one answer.
//
//   Reply reply([](Reply::Outcome outcome) { /* back to the page */ });
//   reply.resolve(value);    // the first answer wins
//   reply.reject("reason");  // ignored: already answered
//
// A Reply may be moved to another thread and answered there; the sink it was
// created with decides how the answer travels back to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"

namespace vl {

using nlohmann::json;

// What a handler may send back to the page that called it, besides its answer.
class Caller {
 public:
  virtual ~Caller() = default;
  virtual const std::string& label() const = 0;
  // Delivers one message on a channel the page created (used for progress streams).
  virtual void send_channel(std::uint64_t channel_id, const json& message) = 0;
};

struct Invocation {
  std::string command;
  json args = json::object();
  std::shared_ptr<Caller> caller;

  const std::string& window() const;
};

class Reply {
 public:
  struct Outcome {
    bool ok = true;
    json value;         // on success
    std::string error;  // on failure
  };
  using Sink = std::function<void(Outcome)>;

  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = default;  // copies share one answer: the first one wins
  Reply& operator=(const Reply&) = default;
  ~Reply() = default;

  void resolve(json value) const;
  void reject(std::string message) const;
  void settle(Result<json> result) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vl
