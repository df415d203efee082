/*
 * Delivers at most one answer per call to its sink. Copies of a Reply share one State, and resolve
 * and reject both go through settle, which lets the first answer win.
 */
#include "base/invocation.h"

#include <mutex>

namespace vl {

struct Reply::State {
  std::mutex mutex;
  Sink sink;
  bool answered = false;
};

const std::string& Invocation::window() const {
  // Static, so the returned reference stays valid.
  static const std::string kNone;
  return caller ? caller->label() : kNone;
}

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::resolve(json value) const { settle(std::move(value)); }

void Reply::reject(std::string message) const { settle(Error{std::move(message)}); }

void Reply::settle(Result<json> result) const {
  Sink sink;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    sink = std::move(state_->sink);
  }
  Outcome outcome;
  if (result) {
    outcome.value = std::move(*result);
  } else {
    outcome.ok = false;
    outcome.error = result.error().message;
  }
  // Called after the lock is released, so a sink may call answered() without deadlock.
  if (sink) sink(std::move(outcome));
}

bool Reply::answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

}  // namespace vl
