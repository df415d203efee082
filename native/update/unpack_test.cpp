/*
 * Builds small packages in memory, unpacks them into temporary folders and checks either the
 * resulting tree or the exact reason for refusal. The refusals cover entries that reach outside
 * the destination, packages that are not a single folder, a disk that fills up and bytes that are
 * no archive. Unpacking stops at the first bad entry and may leave earlier ones behind, so the
 * tests for escaping entries look for stray names around the destination, not for an empty folder.
 */
#include "update/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "facilities/test_https_server.h"
#include "update/package_test_support.h"

namespace vl {
namespace {

using namespace vl::testing;
using E = Entry;

TEST(Unpack, DropsTheTopFolderAndKeepsModesAndInsideLinks) {
  TempDir dir;
  fs::path dest = dir.path() / "new";
  fs::create_directory(dest);
  // Hard link targets are paths within the archive and so carry the top folder, which is dropped
  // from them too; symbolic link targets are relative to the link and stay as they are.
  auto package = make_package({
      {E::Dir, "Velbrook/", "", 0755},
      {E::File, "Velbrook/velbrook-desktop", "#!/bin/sh\n", 0755},
      {E::File, "./Velbrook/share/data/readme.txt", "hello"},  // parents not listed; "./" ignored
      {E::Symlink, "Velbrook/share/readme", "data/readme.txt"},
      {E::Symlink, "Velbrook/share/data/up", "../readme"},
      {E::Hardlink, "Velbrook/readme-copy", "Velbrook/share/data/readme.txt"},
  });
  auto ok = unpack_package(package, dest);
  ASSERT_TRUE(ok) << ok.error().message;
  // The folders share and share/data appear although the package never lists them. The blank line
  // at the end comes from the newline inside the script's own content.
  EXPECT_EQ(snapshot(dest),
            "readme-copy file:hello\n"
            "share dir\n"
            "share/data dir\n"
            "share/data/readme.txt file:hello\n"
            "share/data/up link:../readme\n"
            "share/readme link:data/readme.txt\n"
            "velbrook-desktop file:#!/bin/sh\n\n");
  struct stat st {};
  ASSERT_EQ(::stat((dest / "velbrook-desktop").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // Follows two links: up leads to share/readme, which leads to share/data/readme.txt.
  EXPECT_EQ(read_file(dest / "share/data/up"), "hello");  // the link resolves inside
}

TEST(Unpack, RefusesEntriesThatReachOutside) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    // Only the start of the message, because the rest may hold details from libarchive.
    const char* error;
  };
  // In the case of a hard link to a symlink, "../../x" is harmless in a/b, where it means x in the
  // application folder, but from the top folder it would climb two levels out. The write through a
  // link passes the path checks and is stopped by libarchive's disk writer, hence the different
  // message.
  const Case cases[] = {
      {"dot-dot path",
       {{E::File, "Velbrook/../../escaped", "x"}},
       "Refused package entry `Velbrook/../../escaped`: path leaves"},
      {"dot-dot first", {{E::File, "../escaped", "x"}}, "Refused package entry `../escaped`: path leaves"},
      {"absolute path", {{E::File, "/tmp/escaped", "x"}}, "Refused package entry `/tmp/escaped`: absolute path"},
      {"symlink out",
       {{E::Symlink, "Velbrook/escaped", "../../outside"}},
       "Refused package entry `Velbrook/escaped`: symbolic link"},
      {"absolute symlink",
       {{E::Symlink, "Velbrook/escaped", "/etc"}},
       "Refused package entry `Velbrook/escaped`: symbolic link"},
      {"symlink down then up",
       {{E::Symlink, "Velbrook/here", "."}, {E::Symlink, "Velbrook/escaped", "here/../x"}},
       "Refused package entry `Velbrook/escaped`: symbolic link"},
      {"hard link out",
       {{E::Hardlink, "Velbrook/escaped", "Velbrook/../../outside"}},
       "Refused package entry `Velbrook/escaped`: hard link"},
      {"hard link to a symlink",
       {{E::Symlink, "Velbrook/a/b/link", "../../x"}, {E::Hardlink, "Velbrook/moved", "Velbrook/a/b/link"}},
       "Refused package entry `Velbrook/moved`: hard link"},
      {"fifo", {{E::Fifo, "Velbrook/pipe", ""}}, "Refused package entry `Velbrook/pipe`: device files"},
      {"write through a link",
       {{E::Dir, "Velbrook/sub/", "", 0755},
        {E::Symlink, "Velbrook/alias", "sub"},
        {E::File, "Velbrook/alias/file", "x"}},
       "failed to unpack `Velbrook/alias/file`"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Two levels below the temporary folder, so that an entry climbing out by "../.." would still
    // land where the snapshot below can see it.
    fs::path dest = dir.path() / "deep" / "new";
    fs::create_directories(dest);
    auto r = unpack_package(make_package(c.entries), dest);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.name << ": " << r.error().message;
    // Nothing was written beside the destination.
    EXPECT_EQ(snapshot(dir.path()).find("escaped"), std::string::npos) << c.name;
    // The absolute path lies outside the temporary folder, so the snapshot would miss it.
    EXPECT_FALSE(fs::exists("/tmp/escaped")) << c.name;
  }
}

TEST(Unpack, RefusesEveryShapeButOneFolder) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* error;
  };
  // An archive without entries never sets the top folder's name, whereas a lone folder sets it but
  // leaves the destination empty, so the two give different messages. A plain file at the top
  // level is refused even when it comes first.
  const Case cases[] = {
      {"empty archive", {}, "Refused update package: it is empty"},
      {"only the folder", {{E::Dir, "Velbrook/", "", 0755}}, "Refused update package: its folder `Velbrook` is empty"},
      {"file beside the folder",
       {{E::File, "Velbrook/app", "v2"}, {E::File, "README", "x"}},
       "Refused package entry `README`: a file beside the application's folder"},
      {"only files", {{E::File, "app", "v2"}}, "Refused package entry `app`: a file beside the application's folder"},
      {"second folder",
       {{E::File, "Velbrook/app", "v2"}, {E::File, "Other/lib/x", "x"}},
       "Refused package entry `Other/lib/x`: a second top-level folder beside `Velbrook`"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto r = unpack_package(make_package(c.entries), dir.path());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
  // "./" before the folder, as `tar -C dir .` writes it, is not a second folder.
  TempDir dir;
  // "./" has no components left once "." is ignored, so it is skipped before the top folder's name
  // is taken from the next entry.
  auto dotted = unpack_package(make_package({{E::Dir, "./", "", 0755}, {E::File, "./Velbrook/app", "v2"}}), dir.path());
  EXPECT_TRUE(dotted) << dotted.error().message;
}

TEST(Unpack, AFullDiskFailsTheUnpack) {
  TempDir dir;
  // The second file is 512 KiB on a disk of 256 KiB, so the first fits and the failure has to name
  // the second.
  auto package = make_package({{E::File, "Velbrook/app", "#!/bin/sh\n", 0755},
                               {E::File, "Velbrook/lib/big", std::string(512 * 1024, 'b')},
                               {E::File, "Velbrook/lib/after", "small"}});
  std::string outcome = in_child(
      [&] {
        auto r = unpack_package(package, dir.path());
        return r ? std::string("unpacked") : r.error().message;
      },
      RunAs::ThisUser, SmallDisk{dir.path(), 256 * 1024});
  // "Write failed" is libarchive's text; the reason after it is added from the error number
  // because that text lacks it.
  EXPECT_EQ(outcome, "failed to unpack `Velbrook/lib/big`: Write failed: No space left on device");
}

TEST(Unpack, RefusesDataThatIsNotAPackage) {
  TempDir dir;
  std::string junk = "definitely not gzip";
  auto r = unpack_package({reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()}, dir.path());
  ASSERT_FALSE(r);
  // Only the prefix is compared, as it is the same whether opening the archive or reading its
  // first header fails.
  EXPECT_TRUE(r.error().message.starts_with("failed to read the update package")) << r.error().message;
}

TEST(Unpack, LinkTargetsStayInside) {
  struct Case {
    const char* entry;
    const char* target;
    bool inside;
  };
  // The folder holding the link sets how far ".." may climb: "d/e/a" allows two steps, "d/a" only
  // one. "x/../b" is refused although it looks harmless, since x may itself be a link to another
  // place.
  const Case cases[] = {
      {"a", "b", true},       {"a", "./b/c", true},        {"d/a", "../b", true}, {"d/e/a", "../../b", true},
      {"a", "../b", false},   {"d/a", "../../b", false},   {"a", "/b", false},    {"a", "", false},
      {"a", "x/../b", false}, {"d/a", "../x/../b", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(link_target_inside(c.entry, c.target), c.inside) << c.entry << " -> " << c.target;
}

}  // namespace
}  // namespace vl
