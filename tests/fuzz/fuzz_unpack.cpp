// Update packages (tar, gzip-compressed or not) unpacked into a fresh folder
// of a scratch tree. Properties: nothing is created outside the destination,
// no symbolic link inside it leads out of it, and no file keeps a set-user or
// set-group bit.
#include <sys/stat.h>

#include <span>

#include "fuzz_support.h"
#include "update/unpack.h"

namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vl::fuzz::ScratchDir scratch("unpack");
  const fs::path root = fs::canonical(scratch.path());
  const fs::path dest = root / "app";
  std::error_code ec;
  fs::remove_all(dest, ec);
  fs::create_directory(dest);

  (void)vl::unpack_package(std::span(data, size), dest);

  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    FUZZ_CHECK(path == dest || inside(path, dest));
    struct stat st {};
    FUZZ_CHECK(::lstat(path.c_str(), &st) == 0);
    FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID)) == 0);
    if (S_ISLNK(st.st_mode)) {
      std::error_code link_ec;
      fs::path resolved = fs::weakly_canonical(path, link_ec);
      FUZZ_CHECK(link_ec || resolved == dest || inside(resolved, dest));
    }
  }
  fs::remove_all(dest, ec);
  return 0;
}
