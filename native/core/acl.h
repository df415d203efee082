// Access control for the shell's facility commands, and the URL scope of the
// HTTP client facility.
//
// Facility commands are named "facility.operation". Each granted command is
// listed once in the grant table (acl.cpp) with the window labels that may
// call it; every grant of this application names exactly `main` and `quickadd`.
// Anything not in the table is refused with "Command X not allowed by ACL".
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vl {

struct Config;

bool is_facility_command(std::string_view command);
bool acl_allows(std::string_view command, std::string_view window_label);
std::span<const std::string_view> granted_commands();

// https, one or more labels before `domain`, optional fixed port, any path and query.
struct UrlScope {
  std::string domain;
  int port = 443;  // the port the URL must use (443 is the https default)
};

UrlScope http_scope_from(const Config& config);
bool url_in_scope(const UrlScope& scope, std::string_view url);
// "url not allowed on the configured scope: URL"
std::string scope_refusal(std::string_view url);

}  // namespace vl
