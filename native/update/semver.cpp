/*
 * Orders versions for update decisions and converts them from and to text. compare_versions goes
 * from the most to the least significant part and stops at the first difference, handing the
 * pre-release and build parts to one shared comparison of dotted identifiers.
 */
#include "update/semver.h"

#include <algorithm>

namespace vl {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int sign(int v) { return (v > 0) - (v < 0); }

// Numeric identifiers of any length, leading zeros tolerated (build metadata
// allows them): value first, then the spelling so the order stays total.
int compare_numeric(std::string_view a, std::string_view b) {
  // For a value of only zeros the search gives npos; min turns that into the size, leaving an
  // empty view.
  std::string_view ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  std::string_view tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros, more digits mean a larger number, so nothing is converted and no length
  // can overflow.
  if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
  if (int c = sign(ta.compare(tb))) return c;
  // Equal values with different spellings still differ: "01" ranks below "1".
  return sign(a.compare(b));
}

int compare_identifiers(std::string_view a, std::string_view b) {
  size_t ia = 0, ib = 0;
  while (true) {
    // A position equal to the size still stands for an empty last identifier; only beyond it is
    // the list used up. "rc" against "rc.1" ties on "rc", then ends first and ranks lower.
    bool end_a = ia > a.size(), end_b = ib > b.size();
    if (end_a || end_b) return end_a == end_b ? 0 : (end_a ? -1 : 1);
    size_t da = a.find('.', ia), db = b.find('.', ib);
    std::string_view x = a.substr(ia, da == a.npos ? a.npos : da - ia);
    std::string_view y = b.substr(ib, db == b.npos ? b.npos : db - ib);
    bool nx = all_digits(x), ny = all_digits(y);
    int c = 0;
    if (nx && ny)
      c = compare_numeric(x, y);
    else if (nx != ny)
      c = nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    else
      c = sign(x.compare(y));
    if (c) return c;
    ia = da == a.npos ? a.size() + 1 : da + 1;
    ib = db == b.npos ? b.size() + 1 : db + 1;
  }
}

// Subtracting unsigned values would wrap around, so two comparisons give the sign.
int compare_u64(std::uint64_t a, std::uint64_t b) { return (a > b) - (a < b); }

}  // namespace

int compare_versions(const SemVer& a, const SemVer& b) {
  if (int c = compare_u64(a.major, b.major)) return c;
  if (int c = compare_u64(a.minor, b.minor)) return c;
  if (int c = compare_u64(a.patch, b.patch)) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre)) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

Result<SemVer> parse_release_version(std::string_view text) {
  return parse_semver(text.substr(std::min(text.find_first_not_of('v'), text.size())));
}

std::string format_version(const SemVer& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

}  // namespace vl
