// What the shell and its HTTP worker (velbrook-fetch) say to each other. The
// worker performs one HTTP exchange per run, so that the transport's
// libraries (libcurl and its TLS stack) live only as long as a request.
//
// Request, on the worker's standard input:
//   [length: 4 bytes, big-endian][that many bytes of JSON: the Exchange][the body]
// Reply, on its standard output, a sequence of frames
//   [kind: 1 byte][length: 4 bytes, big-endian][payload]
// in the order   Head? Body* (End | Failure):
//   'H' the final response's head (JSON), before its first body bytes
//   'B' body bytes
//   'E' the exchange is complete (nothing follows)
//   'X' the exchange failed: the message (UTF-8), as the caller reports it
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vl {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One exchange. The worker sends exactly `headers` (no "Expect", and no
// default Content-Type for a body); certificate checks are always on and the
// system's proxy settings never used.
struct Exchange {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::vector<std::uint8_t>> body;  // sent when given, even empty
  std::string protocols = "https";                // curl's list, e.g. "http,https"
  std::string redirect_protocols;                 // empty: redirects are not followed
  long max_redirects = 0;
  // Seconds; 0 is no limit. A transfer slower than `low_speed_limit` bytes per
  // second for `low_speed_seconds` is given up.
  long connect_seconds = 0;
  long total_seconds = 0;
  long low_speed_limit = 0;
  long low_speed_seconds = 0;
  std::optional<std::filesystem::path> extra_ca_file;  // trusted besides the system's authorities
};

struct ExchangeHead {
  long status = 0;
  std::string status_text;
  std::string url;                      // after the redirects the worker followed
  std::optional<std::string> location;  // a redirect it did not follow, resolved
  HeaderList headers;
};

// The largest frame payload each side accepts; the worker splits longer bodies.
inline constexpr std::size_t kMaxRequestHeadBytes = 1 << 20;
inline constexpr std::size_t kMaxFrameBytes = 1 << 20;

enum class FrameKind : char { Head = 'H', Body = 'B', End = 'E', Failure = 'X' };

struct Frame {
  FrameKind kind;
  std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> encode_request(const Exchange& exchange);
// The request's JSON (the part between the length and the body); the body's
// length is in it.
Result<Exchange> decode_request_head(std::string_view json, std::size_t& body_length);

std::vector<std::uint8_t> encode_frame(FrameKind kind, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encode_head(const ExchangeHead& head);  // a whole 'H' frame
Result<ExchangeHead> decode_head(std::span<const std::uint8_t> payload);

// Cuts a byte stream into frames. A frame of an unknown kind or longer than
// kMaxFrameBytes is an error, at once.
class FrameReader {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  // The next whole frame, or nothing until more bytes come.
  [[nodiscard]] Result<std::optional<Frame>> next();
  // Bytes of a frame that has not come whole.
  [[nodiscard]] bool pending() const { return !buffer_.empty(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace vl
