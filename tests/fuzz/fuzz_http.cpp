// The page's requests to the HTTP client facility: the URL against the
// object-storage scope, the method and the headers. The input is the URL,
// the method, then header lines "name: value", separated by "\n%%\n".
// Properties: an admitted URL is https on a subdomain of the storage domain
// at the scope's port, and an admitted request carries only well-formed,
// allowed headers.
#include <algorithm>
#include <cctype>

#include "facilities/http.h"
#include "fuzz_support.h"

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The host and port of an admitted URL, read the plain way.
bool plainly_in_scope(std::string_view url, const vl::UrlScope& scope) {
  const std::string u = lower(url);
  if (!u.starts_with("https://")) return false;
  std::string authority = u.substr(8, u.find_first_of("/?#", 8) - 8);
  std::string port = "443";
  if (auto colon = authority.rfind(':'); colon != std::string::npos) {
    port = authority.substr(colon + 1);
    authority.resize(colon);
  }
  if (!authority.empty() && authority.back() == '.') authority.pop_back();
  const std::string suffix = "." + scope.domain;
  return std::stoi(port) == scope.port && authority.size() > suffix.size() && authority.ends_with(suffix) &&
         authority.find_first_of("@/\\ ") == std::string::npos;
}

bool well_formed_value(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) == v.npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = vl::fuzz::split_parts(vl::fuzz::as_text(data, size), 3);
  const std::string url(parts[0]);
  const std::string method(parts[1]);
  vl::HeaderList headers;
  for (std::string_view rest = parts[2]; !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    auto colon = line.find(':');
    headers.emplace_back(std::string(line.substr(0, colon)),
                         colon == line.npos ? std::string() : std::string(line.substr(colon + 1)));
  }

  for (const vl::UrlScope& scope : {vl::UrlScope{"storage.example", 443}, vl::UrlScope{"localhost", 4312}}) {
    if (vl::url_in_scope(scope, url)) FUZZ_CHECK(plainly_in_scope(url, scope));
    vl::FetchSettings settings{scope, {}};
    auto request = vl::prepare_fetch(settings, method, url, headers, std::nullopt);
    if (!request) {
      FUZZ_CHECK(!request.error().message.empty());
      continue;
    }
    FUZZ_CHECK(vl::url_in_scope(scope, request->url));
    const std::string m = lower(request->method);
    FUZZ_CHECK(!m.empty() && m != "connect" && m != "trace" && m != "track");
    for (const auto& [name, value] : request->headers) {
      FUZZ_CHECK(!name.empty() && !vl::is_forbidden_header(name));
      FUZZ_CHECK(name.find_first_of(std::string_view(":\r\n \t\0", 6)) == std::string::npos);
      FUZZ_CHECK(well_formed_value(value));
    }
  }
  return 0;
}
