// Lines of the notification relay's log, whose messages carry titles typed
// by other people. Property: one message is exactly one line, with no
// control character but tabs, and the message's other bytes kept in order.
#include "fuzz_support.h"
#include "notif/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message = vl::fuzz::as_text(data, size);
  const std::string line = vl::notif::log_line(message);
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  std::string kept;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    FUZZ_CHECK(c == '\t' || (c >= 0x20 && c != 0x7f));
  }
  for (unsigned char c : message)
    if (c == '\t' || (c >= 0x20 && c != 0x7f)) kept += static_cast<char>(c);
  // Every byte that needs no escape appears in the line, in order.
  std::size_t at = 0;
  for (char c : kept) {
    at = line.find(c, at);
    FUZZ_CHECK(at != std::string::npos);
    ++at;
  }
  return 0;
}
