// The engines' archives unpacked: zip and bzip2-compressed tar fixtures
// written here by libarchive, whole, and with the entries that would
// reach outside the folder (a step up, an absolute path, links).
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tavrel_lib/voice/local_asr.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::voice::local_asr {
namespace {

namespace fs = std::filesystem;

struct Entry {
  enum class Type { File, Folder, Symlink, Hardlink } type = Type::File;
  std::string path;
  std::string data;  // a file's bytes, a link's target
};

// False when the format cannot hold one of the entries.
bool write_archive(const fs::path& file, ArchiveKind kind, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  if (kind == ArchiveKind::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_bzip2(a);
    archive_write_set_format_pax_restricted(a);
  }
  bool ok = archive_write_open_filename(a, file.c_str()) == ARCHIVE_OK;
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (e.type) {
      case Entry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Type::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case Entry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case Entry::Type::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
    }
    ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
    if (ok && e.type == Entry::Type::File) {
      ok = archive_write_data(a, e.data.data(), e.data.size()) == static_cast<la_ssize_t>(e.data.size());
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

constexpr ArchiveKind kKinds[] = {ArchiveKind::Zip, ArchiveKind::TarBz2};
const char* name_of(ArchiveKind kind) { return kind == ArchiveKind::Zip ? "zip" : "tar.bz2"; }

TEST(EngineArchives, AWholeArchiveReplacesWhatTheFolderHeld) {
  for (const auto kind : kKinds) {
    tvl_testing::TempDir dir;
    const fs::path archive = dir.path() / "runtime.archive";
    ASSERT_TRUE(write_archive(archive, kind,
                              {{Entry::Type::Folder, "bin", ""},
                               {Entry::Type::File, "bin/sherpa-onnx-offline", "\x7F" "ELF"},
                               {Entry::Type::File, "tokenizers/tokenizer-0.6B.json", "{}"}}))
        << name_of(kind);
    const fs::path out = dir.path() / "runtime-extract";
    fs::create_directories(out);
    std::ofstream(out / "left-over") << "old";
    const auto unpacked = extract_archive(archive, out, kind);
    ASSERT_TRUE(unpacked) << name_of(kind) << ": " << unpacked.error();
    EXPECT_EQ(tvl_testing::read_file(out / "bin" / "sherpa-onnx-offline"), "\x7F" "ELF") << name_of(kind);
    EXPECT_EQ(tvl_testing::read_file(out / "tokenizers" / "tokenizer-0.6B.json"), "{}") << name_of(kind);
    EXPECT_FALSE(fs::exists(out / "left-over")) << name_of(kind);
  }
}

TEST(EngineArchives, EntriesThatReachOutsideAreRefusedAndWriteNothingThere) {
  const struct {
    const char* name;
    Entry entry;
    const char* code;
    bool tar_only = false;  // zip has no hard links: it stores one as a file
  } cases[] = {
      {"a step up", {Entry::Type::File, "../x", "escaped"}, "path-traversal"},
      {"a step up inside", {Entry::Type::File, "a/../../x", "escaped"}, "path-traversal"},
      {"an absolute path", {Entry::Type::File, "/x", "escaped"}, "path-traversal"},
      {"a symbolic link", {Entry::Type::Symlink, "link", "/etc/passwd"}, "symlink-rejected"},
      {"a hard link", {Entry::Type::Hardlink, "hard", "ok.txt"}, "symlink-rejected", true},
  };
  for (const auto kind : kKinds) {
    for (const auto& c : cases) {
      if (c.tar_only && kind == ArchiveKind::Zip) continue;
      tvl_testing::TempDir dir;
      const fs::path archive = dir.path() / "bad.archive";
      const fs::path out = dir.path() / "deep" / "runtime-extract";
      if (!write_archive(archive, kind, {{Entry::Type::File, "ok.txt", "fine"}, c.entry})) {
        ADD_FAILURE() << name_of(kind) << " cannot hold " << c.name;
        continue;
      }
      const auto unpacked = extract_archive(archive, out, kind);
      ASSERT_FALSE(unpacked) << name_of(kind) << ", " << c.name;
      EXPECT_EQ(unpacked.error(), c.code) << name_of(kind) << ", " << c.name;
      EXPECT_FALSE(fs::exists(dir.path() / "deep" / "x")) << name_of(kind) << ", " << c.name;
      EXPECT_FALSE(fs::exists(out / "link")) << name_of(kind) << ", " << c.name;
    }
  }
}

TEST(EngineArchives, AnUnreadableArchiveSaysWhereItFailed) {
  tvl_testing::TempDir dir;
  std::ofstream(dir.path() / "junk") << "not an archive at all";
  EXPECT_EQ(extract_archive(dir.path() / "junk", dir.path() / "out", ArchiveKind::Zip).error(), "unzip-failed");
  const auto tar = extract_archive(dir.path() / "junk", dir.path() / "out", ArchiveKind::TarBz2);
  ASSERT_FALSE(tar);
  EXPECT_EQ(tar.error().rfind("open-archive: ", 0), 0U) << tar.error();
  const auto missing = extract_archive(dir.path() / "absent", dir.path() / "out", ArchiveKind::TarBz2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("open-archive: ", 0), 0U) << missing.error();
}

TEST(EngineArchives, ALinkFoundInTheUnpackedTreeIsRefused) {
  tvl_testing::TempDir dir;
  const fs::path root = dir.path() / "runtime";
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin" / "server") << "x";
  EXPECT_TRUE(verify_tree(root, fs::canonical(root)));
  fs::create_symlink("/etc", root / "bin" / "etc");
  EXPECT_EQ(verify_tree(root, fs::canonical(root)).error(), "symlink-rejected");
}

}  // namespace
}  // namespace tavrel_lib::voice::local_asr
