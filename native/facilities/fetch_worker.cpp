// velbrook-fetch: performs one HTTP exchange for the shell and exits (see
// facilities/fetch_wire.h). Whatever is policy (scopes, which redirects are
// acceptable, limits, what a reply means) stays in the shell; this program
// only speaks HTTP through libcurl.
#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

#include "facilities/fetch_wire.h"

namespace vl {
namespace {

// A pipe or socket may take only part of the bytes, so this writes on from done until all are out.
// An interrupted write is repeated; any other error means that the reader is gone.
bool write_all(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Input that ends before length bytes have come is a failure, and what did arrive must not be
// used. A length of 0 succeeds without reading.
bool read_exactly(std::uint8_t* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::read(STDIN_FILENO, out + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool send_text(FrameKind kind, const std::string& text) {
  return write_all(encode_frame(kind, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

// Line ends are cut only at the back, where curl leaves them on a header line.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// What the two curl callbacks share with perform(). The head is gathered line by line and must not
// change once head_sent is set, because it has been written out by then.
struct Transfer {
  CURL* curl = nullptr;
  ExchangeHead head;
  bool head_sent = false;
  bool output_lost = false;  // the shell stopped reading
};

// Runs at the first body bytes or, for a reply without any, after the transfer. Waiting until then
// means that only the last response's head goes out: curl does not pass on the bodies of redirects
// it follows. Later calls do nothing but return true.
bool send_head(Transfer& t) {
  if (t.head_sent) return true;
  t.head_sent = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.head.status);
  char* url = nullptr;
  if (curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) t.head.url = url;
  char* location = nullptr;
  if (curl_easy_getinfo(t.curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) t.head.location = location;
  if (!write_all(encode_head(t.head))) t.output_lost = true;
  return !t.output_lost;
}

// curl's callbacks; returning less than was given ends the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) try {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response (after 1xx or a redirect): start over
    t->head.headers.clear();
    t->head.status_text.clear();
    std::string status = trim(line);
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the text from 13 on is "Not
    // Found". "HTTP/2 200" has no second space and leaves the status text empty.
    size_t sp1 = status.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : status.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) t->head.status_text = trim(std::string_view(status).substr(sp2 + 1));
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
} catch (const std::exception&) {
  return 0;  // no exception crosses curl
}

size_t on_body(char* data, size_t size, size_t count, void* user) try {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!send_head(*t)) return 0;
  // 2.5 MiB would go out as two frames of 1 MiB and one of half a MiB, because the shell refuses a
  // larger frame.
  for (size_t at = 0; at < n; at += kMaxFrameBytes) {
    const size_t part = std::min(kMaxFrameBytes, n - at);
    if (!write_all(encode_frame(FrameKind::Body, {reinterpret_cast<const std::uint8_t*>(data) + at, part}))) {
      // Tells perform() that curl's write error came from the lost reader, so that it does not try
      // to send a failure message as well.
      t->output_lost = true;
      return 0;
    }
  }
  return n;
} catch (const std::exception&) {
  return 0;
}

// These two deleters let unique_ptr free curl's objects on every early return from perform().
struct CurlCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Compares without regard to case by lowering only the header's side, so name must be given in
// lower case.
bool has_header(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.first.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(h.first[i])) == name[i];
    if (same) return true;
  }
  return false;
}

// Nothing means that the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "error sending request for url (URL): DETAIL"
std::string transport_error(std::string_view url, std::string_view detail) {
  return "error sending request for url (" + std::string(url) + "): " + std::string(detail);
}

// Sets up one transfer, runs it and ends the reply with either an End or a Failure frame. The
// result is the exit status: 0 when that last frame was written, even if it reports a failure, and
// 1 when the shell could no longer be reached.
int perform(const Exchange& e) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
  if (!handle) return send_text(FrameKind::Failure, "failed to create an HTTP request") ? 0 : 1;
  CURL* c = handle.get();
  // Starts empty so that, after an error, a first character shows whether curl wrote a detailed
  // message. It must outlive the transfer, as curl keeps the pointer.
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // system proxy settings are not used
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string bundle;
  if (e.extra_ca_file) {
    // The extra bundle goes in as a blob, which takes the place of the
    // system's bundle file; the system's authorities stay trusted through its
    // hashed certificate folder (looked up lazily), or, without one, by
    // prepending its bundle file.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info->capath && info->cainfo) {
      // The added line break keeps the last line of this bundle apart from the first line of the
      // extra one.
      if (auto text = read_file(info->cainfo)) bundle = *text + "\n";
    }
    auto extra = read_file(*e.extra_ca_file);
    if (!extra)
      return send_text(FrameKind::Failure, "cannot read the certificate bundle " + e.extra_ca_file->string()) ? 0 : 1;
    bundle += *extra;
    // curl takes its own copy of the blob, so it does not depend on how long bundle lives.
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    if (curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob) != CURLE_OK)
      return send_text(FrameKind::Failure, "cannot use the certificate bundle " + e.extra_ca_file->string()) ? 0 : 1;
  }

  Transfer t;
  t.curl = c;
  curl_easy_setopt(c, CURLOPT_URL, e.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, e.protocols.c_str());
  // Without this curl does not follow redirects, and the 3xx response itself reaches the shell
  // with its target in location. When following is on, a max_redirects of 0 makes the first
  // redirect an error.
  if (!e.redirect_protocols.empty()) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, e.redirect_protocols.c_str());
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, e.max_redirects);
  }
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (e.connect_seconds > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, e.connect_seconds);
  if (e.total_seconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, e.total_seconds);
  if (e.low_speed_seconds > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, e.low_speed_limit);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, e.low_speed_seconds);
  }

  curl_slist* list = nullptr;
  for (const auto& [name, value] : e.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  list = curl_slist_append(list, "Expect:");  // no "100-continue" round trip
  // A name with nothing after the colon removes a header curl would add by itself, here the form
  // type it gives to posted data.
  if (e.body && !has_header(e.headers, "content-type")) list = curl_slist_append(list, "Content-Type:");
  // curl does not copy the list, so it has to stay alive until the transfer is over.
  std::unique_ptr<curl_slist, SlistCleanup> header_list(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  // NOBODY also tells curl not to wait for a body that a HEAD reply announces but never carries. A
  // body given with HEAD is not sent.
  if (e.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (e.body) {
    // The size is given explicitly because curl would otherwise measure the body with strlen and
    // stop at the first zero byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(e.body->size()));
    // An empty vector may have a null data pointer, which would make curl ask a read callback for
    // the body. The bytes are not copied, so e must outlive the transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, e.body->empty() ? "" : reinterpret_cast<const char*>(e.body->data()));
    // POSTFIELDS turns the request into a POST; this replaces only the method's name, so PUT keeps
    // its body.
    if (e.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, e.method.c_str());
  } else if (e.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, e.method.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  // Checked before rc, since a lost reader makes curl report a write error that nobody is left to
  // hear about.
  if (t.output_lost) return 1;
  // curl's own message is the more detailed one; the general text for the code serves when the
  // buffer stayed empty.
  if (rc != CURLE_OK)
    return send_text(FrameKind::Failure, transport_error(e.url, *error ? error : curl_easy_strerror(rc))) ? 0 : 1;
  // A reply without body bytes never reached on_body, so its head goes out now, ahead of the End
  // frame.
  if (!send_head(t)) return 1;
  return write_all(encode_frame(FrameKind::End, {})) ? 0 : 1;
}

// Reads the request in the order it was encoded: length, JSON, body. Input that stops short gives
// exit status 2 without a frame, which the shell reports as a worker that ended before its reply
// was complete.
int run() {
  std::signal(SIGPIPE, SIG_IGN);  // a shell that stops reading is seen as a failed write
  std::uint8_t length_bytes[4];
  if (!read_exactly(length_bytes, 4)) return 2;
  const std::size_t length = (std::size_t{length_bytes[0]} << 24) | (std::size_t{length_bytes[1]} << 16) |
                             (std::size_t{length_bytes[2]} << 8) | length_bytes[3];
  // Checked before the allocation below, so the four bytes cannot ask for up to 4 GiB.
  if (length > kMaxRequestHeadBytes) return 2;
  std::string text(length, '\0');
  if (!read_exactly(reinterpret_cast<std::uint8_t*>(text.data()), length)) return 2;
  std::size_t body_length = 0;
  auto exchange = decode_request_head(text, body_length);
  if (!exchange) {
    (void)send_text(FrameKind::Failure, exchange.error().message);
    return 2;
  }
  // The decoded body is present but empty, and gets its announced size before the bytes are read
  // into it. An announced size of 0 stays an empty body, distinct from none.
  if (exchange->body) {
    exchange->body->resize(body_length);
    if (!read_exactly(exchange->body->data(), body_length)) return 2;
  }
  return perform(*exchange);
}

}  // namespace
}  // namespace vl

// Catches what run() lets through, such as a failed allocation, so that the process exits with a
// plain status instead of being aborted.
int main() {
  try {
    return vl::run();
  } catch (const std::exception&) {
    return 3;  // the shell reports a worker that ended without a reply
  }
}
