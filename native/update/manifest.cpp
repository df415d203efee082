/*
 * Turns an update server's JSON answer into a checked Manifest and picks one machine's package
 * from it. parse_manifest does the validation and stops at the first fault, so select_package can
 * rely on the fields it reads. The lookup keys come from target_keys, fed with the name arch_key
 * settles on. expand_endpoint stands apart and fills machine values into a URL. The functions
 * share no state, and failures travel back as Result errors with readable text.
 */
#include "update/manifest.h"

#include <algorithm>
#include <cctype>

#include "core/commands.h"
#include "update/semver.h"

namespace vl {
namespace {

using nlohmann::json;

// Has three outcomes: an error for a wrong type, an empty optional for a missing or null field,
// and the text otherwise. Callers therefore test the Result first and the optional second.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return fail("invalid value for `" + std::string(key) + "`: " + describe_mismatch(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

// "size", when present: a whole number of bytes.
Result<std::optional<std::uint64_t>> optional_size(const json& object) {
  auto it = object.find("size");
  if (it == object.end() || it->is_null()) return std::optional<std::uint64_t>();
  // The JSON parser stores a plain non-negative integer as unsigned, so 1000 passes while -1, 5.0
  // and "5 MB" are refused here.
  if (!it->is_number_unsigned())
    return fail("invalid value for `size`: " + describe_mismatch(*it, "a whole number of bytes"));
  return std::optional<std::uint64_t>(it->get<std::uint64_t>());
}

Result<PackageRef> platform_entry(const std::string& key, const json& entry) {
  if (!entry.is_object())
    return fail("invalid platform `" + key + "` in the updater response: " + describe_mismatch(entry, "a map"));
  PackageRef ref;
  auto size = optional_size(entry);
  if (!size) return fail("invalid platform `" + key + "` in the updater response: " + size.error().message);
  ref.size = *size;
  // Each pair ties a field name to the member it fills, so both fields share one set of checks.
  // Unlike size, a null or missing value is an error.
  for (auto [field, out] : {std::pair{"url", &ref.url}, std::pair{"signature", &ref.signature}}) {
    auto it = entry.find(field);
    if (it == entry.end() || it->is_null())
      return fail("invalid platform `" + key + "` in the updater response: missing field `" + field + "`");
    if (!it->is_string())
      return fail("invalid platform `" + key + "` in the updater response: " + describe_mismatch(*it, "a string"));
    *out = it->get<std::string>();
  }
  return ref;
}

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, size_t pos, size_t n) {
  // The range is checked before any character is read. Signs and spaces aren't digits, so "2:" at
  // an offset hour gives nullopt, not 2.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// A position past the end is simply false, which lets check_rfc3339 probe short text without
// checking its length first.
bool expect(std::string_view s, size_t pos, char c) { return pos < s.size() && s[pos] == c; }

// The month must already be 1 to 12, because it indexes the table. Century years are leap only
// when divisible by 400: 2000 has a 29 February, 1900 doesn't.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

Error unparsable(const char* component) {
  return fail(std::string("the '") + component + "' component could not be parsed");
}
Error out_of_range(const char* component) {
  return fail(std::string("the '") + component + "' component is out of range");
}

// The search resumes after the inserted text. A value that contains the searched text is thus not
// replaced again, and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

// Everything up to the seconds sits at fixed columns, checked from left to right so that the error
// names the first bad component. The month is range-checked before the day, since days_in_month
// depends on it.
Result<void> check_rfc3339(std::string_view s) {
  auto year = digits(s, 0, 4);
  if (!year) return unparsable("year");
  if (!expect(s, 4, '-')) return fail("a character literal was not valid");
  auto month = digits(s, 5, 2);
  if (!month) return unparsable("month");
  if (*month < 1 || *month > 12) return out_of_range("month");
  if (!expect(s, 7, '-')) return fail("a character literal was not valid");
  auto day = digits(s, 8, 2);
  if (!day) return unparsable("day");
  if (*day < 1 || *day > days_in_month(*year, *month)) return out_of_range("day");
  if (!expect(s, 10, 'T') && !expect(s, 10, 't')) return fail("a character literal was not valid");
  auto hour = digits(s, 11, 2);
  if (!hour) return unparsable("hour");
  if (*hour > 23) return out_of_range("hour");
  if (!expect(s, 13, ':')) return fail("a character literal was not valid");
  auto minute = digits(s, 14, 2);
  if (!minute) return unparsable("minute");
  if (*minute > 59) return out_of_range("minute");
  if (!expect(s, 16, ':')) return fail("a character literal was not valid");
  auto second = digits(s, 17, 2);
  if (!second) return unparsable("second");
  if (*second > 60) return out_of_range("second");  // 60: a leap second
  // From here the length varies, so pos tracks the end of what was accepted. In
  // "2024-02-29T23:59:60.123+05:30" it goes from 19 to 23 after the fraction and to 29 after the
  // offset, which is the text's length.
  size_t pos = 19;
  if (expect(s, pos, '.')) {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return unparsable("subsecond");
  }
  if (expect(s, pos, 'Z') || expect(s, pos, 'z')) {
    ++pos;
  } else if (expect(s, pos, '+') || expect(s, pos, '-')) {
    auto oh = digits(s, pos + 1, 2);
    if (!oh) return unparsable("offset hour");
    if (*oh > 23) return out_of_range("offset hour");
    if (!expect(s, pos + 3, ':')) return fail("a character literal was not valid");
    auto om = digits(s, pos + 4, 2);
    if (!om) return unparsable("offset minute");
    if (*om > 59) return out_of_range("offset minute");
    pos += 6;
  } else {
    // The offset is mandatory: text that ends after the seconds or the fraction lands here.
    return unparsable("offset hour");
  }
  if (pos != s.size()) return fail("unexpected trailing characters");
  return {};
}

Result<Manifest> parse_manifest(std::string_view body) {
  // With exceptions turned off, bad JSON gives a discarded value. The body is parsed a second time
  // only on that path, to obtain the message.
  json raw = json::parse(body, nullptr, false);
  if (raw.is_discarded()) {
    // nlohmann's own message names the position of the fault.
    try {
      (void)json::parse(body);
    } catch (const json::parse_error& e) {
      // Drops the library's bracketed prefix, so "[json.exception.parse_error.101] parse error at
      // ..." is reported from "parse error" on. Text without that prefix is kept whole.
      std::string what = e.what();
      if (auto close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
        what = what.substr(close + 2);
      return fail("invalid updater response: " + what);
    }
    return fail("invalid updater response");
  }
  if (!raw.is_object()) return fail("invalid updater response: " + describe_mismatch(raw, "a map"));

  Manifest m;
  m.raw = raw;
  // "name" is consulted only when there is no "version" key at all; a null "version" is reported
  // as missing.
  const char* version_key = raw.contains("version") ? "version" : "name";
  auto version = raw.find(version_key);
  if (version == raw.end() || version->is_null()) return fail("missing field `version`");
  if (!version->is_string()) return fail("invalid value for `version`: " + describe_mismatch(*version, "a string"));
  auto parsed = parse_release_version(version->get<std::string>());
  if (!parsed) return fail("invalid value for `version`: " + parsed.error().message);
  m.version = *parsed;

  auto notes = optional_text(raw, "notes");
  if (!notes) return notes.error();
  m.notes = *notes;

  auto date = optional_text(raw, "pub_date");
  if (!date) return date.error();
  if (*date) {
    // The date is only checked, not converted: m.pub_date keeps the text as received.
    if (auto ok = check_rfc3339(**date); !ok) return fail("invalid value for `pub_date`: " + ok.error().message);
    m.pub_date = *date;
  }

  // A "platforms" object settles the result and returns early, so top-level url and signature
  // aren't looked at. A null counts as absent. An empty object still sets m.platforms, and
  // select_package then finds no match.
  if (auto platforms = raw.find("platforms"); platforms != raw.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      return fail("invalid value for `platforms`: " + describe_mismatch(*platforms, "a map"));
    std::map<std::string, PackageRef> entries;
    for (auto& [key, entry] : platforms->items()) {
      // Entries for other machines are validated as well, so one malformed entry refuses the whole
      // manifest.
      auto ref = platform_entry(key, entry);
      if (!ref) return ref.error();
      entries.emplace(key, std::move(*ref));
    }
    m.platforms = std::move(entries);
    return m;
  }

  // Without "platforms" the manifest describes a single package, and both url and signature must
  // be set at the top level.
  PackageRef ref;
  auto size = optional_size(raw);
  if (!size) return size.error();
  ref.size = *size;
  for (auto [field, out] : {std::pair{"url", &ref.url}, std::pair{"signature", &ref.signature}}) {
    auto value = optional_text(raw, field);
    if (!value) return value.error();
    if (!*value) return fail(std::string("the `") + field + "` field was not set on the updater response");
    *out = **value;
  }
  m.package = std::move(ref);
  return m;
}

std::string arch_key(std::string_view processor) {
  std::string p(processor);
  // tolower needs a value in unsigned char range, hence the lambda's parameter type.
  std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
  if (p == "x86_64" || p == "amd64" || p == "x64") return "x86_64";
  // Must come before the "arm" prefix test below, which would otherwise turn "arm64" into "arm".
  // That test is meant for names such as "armv7l".
  if (p == "aarch64" || p == "arm64") return "aarch64";
  if (p == "x86" || p == "i386" || p == "i486" || p == "i586" || p == "i686") return "x86";
  if (p.rfind("arm", 0) == 0) return "arm";
  return p;
}

// The order is the priority: select_package takes the first key that matches, so the
// installer-specific one leads.
std::vector<std::string> target_keys(std::string_view os, std::string_view arch, std::string_view installer) {
  std::string base = std::string(os) + "-" + std::string(arch);
  return {base + "-" + std::string(installer), base};
}

Result<PackageRef> select_package(const Manifest& manifest, const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    if (manifest.package) return *manifest.package;
  } else {
    // Looping over the keys, not the map, lets the caller's order decide. When no key matches,
    // control falls through to the error and manifest.package isn't tried.
    for (const auto& key : keys)
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  std::string list = "[";
  for (size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

std::string expand_endpoint(std::string endpoint, const EndpointValues& values) {
  const std::pair<const char*, const std::string*> names[] = {{"current_version", &values.current_version},
                                                              {"target", &values.target},
                                                              {"arch", &values.arch},
                                                              {"bundle_type", &values.bundle_type}};
  // Each name is handled in both spellings. Placeholders with other names match nothing and stay
  // in the URL.
  for (auto [name, value] : names) {
    replace_all(endpoint, std::string("{{") + name + "}}", *value);
    replace_all(endpoint, std::string("%7B%7B") + name + "%7D%7D", *value);
  }
  return endpoint;
}

}  // namespace vl
