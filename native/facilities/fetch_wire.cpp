/*
 * Turns requests and replies into bytes and back. A request is a length, a JSON head and the raw
 * body, while a reply is a run of frames that share one 5-byte prefix of kind and length. Encoders
 * build the whole message in memory; decoders turn JSON exceptions into error results. On the
 * receiving side, bytes are collected by feed() and cut by next(), which is called until it has no
 * whole frame left.
 */
#include "facilities/fetch_wire.h"

#include <nlohmann/json.hpp>

namespace vl {
namespace {

using json = nlohmann::json;

// Most significant byte first: 300 is written as 0, 0, 1, 44.
void put_length(std::vector<std::uint8_t>& out, std::size_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>((n >> shift) & 0xff));
}

// Reads four bytes from p, so the caller must have that many. Each is widened before its shift,
// because a byte promoted to int would overflow when 128 or more is shifted by 24.
std::uint32_t get_length(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// An array of pairs, unlike a JSON object, keeps the order of the headers and names that occur
// more than once.
json headers_json(const HeaderList& headers) {
  json out = json::array();
  for (const auto& [name, value] : headers) out.push_back({name, value});
  return out;
}

// A missing or wrongly typed entry throws json::exception, which both decoders that call this
// catch.
HeaderList headers_from(const json& j) {
  HeaderList out;
  for (const auto& pair : j.at("headers"))
    out.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  return out;
}

// A kind added to FrameKind must be added here too, or next() refuses its frames.
bool known_kind(std::uint8_t c) {
  return c == static_cast<std::uint8_t>(FrameKind::Head) || c == static_cast<std::uint8_t>(FrameKind::Body) ||
         c == static_cast<std::uint8_t>(FrameKind::End) || c == static_cast<std::uint8_t>(FrameKind::Failure);
}

}  // namespace

std::vector<std::uint8_t> encode_request(const Exchange& e) {
  json head = {{"method", e.method},
               {"url", e.url},
               {"headers", headers_json(e.headers)},
               {"body", e.body ? json(e.body->size()) : json(nullptr)},
               {"protocols", e.protocols},
               {"redirectProtocols", e.redirect_protocols},
               {"maxRedirects", e.max_redirects},
               {"connectSeconds", e.connect_seconds},
               {"totalSeconds", e.total_seconds},
               {"lowSpeedLimit", e.low_speed_limit},
               {"lowSpeedSeconds", e.low_speed_seconds},
               {"extraCaFile", e.extra_ca_file ? json(e.extra_ca_file->string()) : json(nullptr)}};
  // By default dump() throws on text that is not valid UTF-8; with replace, the bad bytes become
  // the replacement character U+FFFD.
  std::string text = head.dump(-1, ' ', false, json::error_handler_t::replace);
  std::vector<std::uint8_t> out;
  out.reserve(4 + text.size() + (e.body ? e.body->size() : 0));
  put_length(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
  if (e.body) out.insert(out.end(), e.body->begin(), e.body->end());
  return out;
}

// On success e.body is present but still empty when a body was announced: the caller must read
// body_length more bytes into it. On failure body_length means nothing.
Result<Exchange> decode_request_head(std::string_view text, std::size_t& body_length) {
  try {
    json j = json::parse(text);
    Exchange e;
    e.method = j.at("method").get<std::string>();
    e.url = j.at("url").get<std::string>();
    e.headers = headers_from(j);
    body_length = 0;
    if (!j.at("body").is_null()) {
      body_length = j.at("body").get<std::size_t>();
      e.body.emplace();
    }
    e.protocols = j.at("protocols").get<std::string>();
    e.redirect_protocols = j.at("redirectProtocols").get<std::string>();
    e.max_redirects = j.at("maxRedirects").get<long>();
    e.connect_seconds = j.at("connectSeconds").get<long>();
    e.total_seconds = j.at("totalSeconds").get<long>();
    e.low_speed_limit = j.at("lowSpeedLimit").get<long>();
    e.low_speed_seconds = j.at("lowSpeedSeconds").get<long>();
    if (!j.at("extraCaFile").is_null()) e.extra_ca_file = j.at("extraCaFile").get<std::string>();
    return e;
  } catch (const json::exception& e) {
    return fail(std::string("a malformed request: ") + e.what());
  }
}

// An End frame without payload is 5 bytes, and a one-byte body makes 6. The payload is not
// measured against kMaxFrameBytes here, so callers split long bodies themselves.
std::vector<std::uint8_t> encode_frame(FrameKind kind, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(5 + payload.size());
  out.push_back(static_cast<std::uint8_t>(kind));
  put_length(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<std::uint8_t> encode_head(const ExchangeHead& h) {
  json j = {{"status", h.status},
            {"statusText", h.status_text},
            {"url", h.url},
            {"location", h.location ? json(*h.location) : json(nullptr)},
            {"headers", headers_json(h.headers)}};
  std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return encode_frame(FrameKind::Head, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Parse errors, missing keys and wrong types all derive from json::exception, so a single catch
// covers them.
Result<ExchangeHead> decode_head(std::span<const std::uint8_t> payload) {
  try {
    json j = json::parse(payload.begin(), payload.end());
    ExchangeHead h;
    h.status = j.at("status").get<long>();
    h.status_text = j.at("statusText").get<std::string>();
    h.url = j.at("url").get<std::string>();
    if (!j.at("location").is_null()) h.location = j.at("location").get<std::string>();
    h.headers = headers_from(j);
    return h;
  } catch (const json::exception& e) {
    return fail(std::string("a malformed response head: ") + e.what());
  }
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

Result<std::optional<Frame>> FrameReader::next() {
  if (buffer_.empty()) return std::optional<Frame>();
  // One byte is enough to refuse a stream that is not made of frames, without waiting for a length
  // that may never come.
  if (!known_kind(buffer_[0])) return fail("a frame of unknown kind " + std::to_string(buffer_[0]));
  if (buffer_.size() < 5) return std::optional<Frame>();
  const std::size_t length = get_length(buffer_.data() + 1);
  // Refused before the payload is waited for, so an absurd length cannot make the buffer grow
  // towards it.
  if (length > kMaxFrameBytes)
    return fail("a frame of " + std::to_string(length) + " bytes, more than " + std::to_string(kMaxFrameBytes));
  if (buffer_.size() < 5 + length) return std::optional<Frame>();
  // The payload is copied out before the erase below, which drops this frame and moves the start
  // of the next one to the front.
  Frame frame{static_cast<FrameKind>(buffer_[0]), {buffer_.begin() + 5, buffer_.begin() + 5 + length}};
  buffer_.erase(buffer_.begin(), buffer_.begin() + 5 + length);
  return std::optional<Frame>(std::move(frame));
}

}  // namespace vl
