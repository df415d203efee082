// Runs one HTTP exchange in the HTTP worker (velbrook-fetch, next to this
// executable), so that libcurl and its TLS stack never stay in the shell.
//
//   ExchangeHandlers on{.head = [&](const ExchangeHead& h) { ...; return Next::Continue; },
//                       .body = [&](std::span<const std::uint8_t> bytes) { ...; return Next::Continue; }};
//   auto end = run_exchange(exchange, on, {.cancelled = &cancelled});  // blocking: run on a worker
//
// A worker that cannot start, dies, hangs past `silence_limit` or replies out
// of order is an error of that request ("error sending request for url (URL):
// the HTTP worker ...").
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "facilities/fetch_wire.h"

namespace vl {

enum class Next { Continue, Stop };

struct ExchangeHandlers {
  std::function<Next(const ExchangeHead&)> head;            // once, before the body
  std::function<Next(std::span<const std::uint8_t>)> body;  // each piece of the body
};

struct ExchangeControl {
  const std::atomic<bool>* cancelled = nullptr;  // polled; ends the worker
  // The longest the worker may stay silent; nothing: no limit.
  std::optional<std::chrono::milliseconds> silence_limit;
  // The program and its arguments; empty: the HTTP worker next to this executable.
  std::vector<std::string> command;
};

enum class ExchangeEnd {
  Complete,   // the worker sent the whole reply
  Stopped,    // a handler returned Next::Stop
  Cancelled,  // `cancelled` was set
};

// The HTTP worker's path, found once next to the running executable (Linux:
// the folder of /proc/self/exe; macOS: the bundle's Contents/MacOS).
const std::filesystem::path& fetch_worker_path();

Result<ExchangeEnd> run_exchange(const Exchange& exchange, const ExchangeHandlers& handlers,
                                 const ExchangeControl& control = {});

}  // namespace vl
