// Keeps exceptions out of code that cannot take them: C callbacks (GLib
// signals and sources, curl callbacks) and the bodies of worker threads,
// where an escaping exception would end the process.
//
//   size_t on_body(char* data, size_t size, size_t count, void* user) {
//     return guarded_or("reading an HTTP reply", size_t{0}, [&] { ...; return size * count; });
//   }
//   guarded("menu choice", [&] { on_menu_event(id); });
//   guarded("page call", [&] { ... }, [&](const std::string& failure) { reply.reject(failure); });
//
// An exception becomes one line on standard error, "WHERE failed: WHAT", and
// then guarded_or's fallback value, or guarded's `failed` function given the
// same text. (Command handlers and their worker threads are guarded by
// CommandSurface::dispatch and answer_on_worker, core/commands.h.)
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vl {

// The text of the exception being handled; call only inside a catch block.
std::string exception_text();
// "WHERE failed: WHAT" on standard error, returned as well.
std::string report_failure(std::string_view where, std::string_view what) noexcept;

template <class R, class F>
R guarded_or(std::string_view where, R fallback, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    report_failure(where, exception_text());
    return fallback;
  }
}

template <class F>
void guarded(std::string_view where, F&& body,
             const std::function<void(const std::string&)>& failed = nullptr) noexcept {
  std::string text;
  try {
    body();
    return;
  } catch (...) {
    text = report_failure(where, exception_text());
  }
  if (!failed) return;
  try {
    failed(text);
  } catch (...) {
    report_failure(where, exception_text());
  }
}

}  // namespace vl
