// The texts personal sync compares: the snippet checksum against a digest
// worked out by hand, what does and does not move it, the escapes of the
// hashed text, the fork mark, the clone fingerprint and the pull cursors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tvl_cloud/fork_mark.h"
#include "tvl_cloud/personal_checksum.h"

namespace tvl_cloud::personal {
namespace {

using tvl_models::File;
using tvl_models::Snippet;

File named_file(std::string name, std::string content) {
  File f;
  f.key = "file_id_" + name;
  f.filename = std::move(name);
  f.content = std::move(content);
  return f;
}

Snippet greeting() {
  Snippet s;
  s.key = "snippet_id_1";
  s.super_key = "g1";
  s.description = "Greeting (from another device)";
  return s;
}

TEST(PersonalChecksum, TheWorkedExampleHashesToItsDigest) {
  const std::vector<File> files = {named_file("b.txt", "hi"), named_file("a.txt", "   ")};
  EXPECT_EQ(gist_sync_checksum(greeting(), files),
            "09666f49e7d5b70f3a4c12bb99569bb7d65baed433ba17c98f836db733a1f53e");
  EXPECT_EQ(canonical_file_values(files),
            std::vector<std::string>{R"({"abbr":"","abbrMatch":null,"content":"hi","env":"",)"
                                     R"("filename":"b.txt","language":null,"type":null,)"
                                     R"("voiceAlias":[]})"});
  tvl_models::Group mail;
  mail.title = "Mail";
  mail.super_key = "g1";
  mail.prefix = "m.";
  EXPECT_EQ(group_meta_checksum(mail),
            "b4a31756940c203df9831e846283b35ec2e328fae8ec0e80559ac6f9bb57a9bf");
  EXPECT_EQ(order_checksum({"s1", "g2", "s3"}),
            "a9485f98e6aead584e7e044a15ad885181d5711627d6b890c26f8e7775ee04b5");
  EXPECT_EQ(order_checksum({}), sha256_hex(""));
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(order_checksum({"g2", "s1", "s3"}), order_checksum({"s1", "g2", "s3"}));
}

TEST(PersonalChecksum, TextsAreEscapedAsTheCanonicalFormSays) {
  const struct {
    std::string content;
    std::string written;
  } cases[] = {
      {"\"", R"(\")"},          {"\\", R"(\\)"},          {"\t", R"(\t)"},
      {"\b\f\n\r", R"(\b\f\n\r)"}, {"\x01", R"(\u0001)"}, {"\x1f", R"(\u001f)"},
      {"\x1b", R"(\u001b)"},    {"/", "/"},               {"\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9"}, {std::string("a\0b", 3), R"(a\u0000b)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const auto values = canonical_file_values({named_file("n", "x" + c.content)});
    ASSERT_EQ(values.size(), 1U);
    EXPECT_NE(values[0].find("\"content\":\"x" + c.written + "\""), std::string::npos)
        << values[0];
  }
}

TEST(PersonalChecksum, WhatMovesTheSnippetChecksumAndWhatDoesNot) {
  const auto base = greeting();
  const std::vector<File> files = {named_file("b.txt", "hi"), named_file("a.txt", "yo")};
  const auto sum = gist_sync_checksum(base, files);

  auto with = [&](auto change) {
    auto s = base;
    auto f = files;
    change(s, f);
    return gist_sync_checksum(s, f);
  };
  // Same checksum.
  EXPECT_EQ(with([](Snippet& s, std::vector<File>&) { s.description += kForkMark; }), sum);
  EXPECT_EQ(with([](Snippet&, std::vector<File>& f) { f[0].filename += kForkMark; }), sum);
  EXPECT_EQ(with([](Snippet&, std::vector<File>& f) { std::swap(f[0], f[1]); }), sum);
  EXPECT_EQ(with([](Snippet&, std::vector<File>& f) { f.push_back(named_file("c", " \t\n")); }),
            sum);
  EXPECT_EQ(with([](Snippet&, std::vector<File>& f) {
              f.push_back(named_file("c", "x"));
              f.back().valid = 0;
            }),
            sum);
  // A file without a name still counts: the main window makes one so.
  EXPECT_NE(
      with([](Snippet&, std::vector<File>& f) { f.push_back(named_file("\xe2\x80\x83", "x")); }),
      sum);
  EXPECT_NE(with([](Snippet&, std::vector<File>& f) { f.push_back(named_file("", "x")); }), sum);
  EXPECT_EQ(with([](Snippet& s, std::vector<File>& f) {
              s.key = "other";
              s.updated_at = "2026-01-01T00:00:00Z";
              s.flag = 2;
              s.gid = "g";
              f[0].key = "file_id_other";
              f[0].hotkey = "ctrl+k";
            }),
            sum);
  // Another checksum.
  EXPECT_NE(with([](Snippet& s, std::vector<File>&) { s.plugin_mode = false; }), sum);
  EXPECT_NE(with([](Snippet&, std::vector<File>& f) { f[0].abbr_match = ""; }), sum);
  EXPECT_NE(with([](Snippet&, std::vector<File>& f) { f[0].content += " "; }), sum);
  EXPECT_NE(with([](Snippet&, std::vector<File>& f) { f[1].voice_alias = {"a"}; }), sum);
  EXPECT_NE(with([](Snippet& s, std::vector<File>&) { s.super_key = "g2"; }), sum);
  EXPECT_NE(with([](Snippet& s, std::vector<File>&) { s.is_public = true; }), sum);

  // Files of one name keep their order; the mark is taken out before sorting.
  const std::vector<File> same_name = {named_file("a.txt", "one"),
                                       named_file("a.txt" + std::string(kForkMark), "two")};
  const std::vector<File> swapped = {same_name[1], same_name[0]};
  EXPECT_NE(gist_sync_checksum(base, same_name), gist_sync_checksum(base, swapped));
  // A name that is only the mark is not blank and counts, with an empty name.
  const auto only_mark = canonical_file_values({named_file(std::string(kForkMark), "x")});
  ASSERT_EQ(only_mark.size(), 1U);
  EXPECT_NE(only_mark[0].find(R"("filename":"")"), std::string::npos);
}

TEST(PersonalChecksum, ClonesShareAFingerprintOnlyWhenNothingTheUserMadeDiffers) {
  const auto s = greeting();
  const std::vector<File> files = {named_file("b.txt", "y"), named_file("a.txt", "x")};
  const auto print = clone_fingerprint(s, files);
  ASSERT_EQ(print.size(), 64U);
  EXPECT_EQ(clone_fingerprint(s, {files[1], files[0]}), print);
  auto marked = files;
  marked[0].filename += kForkMark;
  auto plain = s;
  plain.description = "Greeting";
  EXPECT_EQ(clone_fingerprint(plain, marked), print);

  auto differs = [&](auto change) {
    auto snip = s;
    auto f = files;
    change(snip, f);
    return clone_fingerprint(snip, f) != print;
  };
  EXPECT_TRUE(differs([](Snippet&, std::vector<File>& f) { f[0].abbr = "yy"; }));
  EXPECT_TRUE(differs([](Snippet&, std::vector<File>& f) { f[0].env = "python"; }));
  EXPECT_TRUE(differs([](Snippet&, std::vector<File>& f) { f[0].hotkey = "ctrl+y"; }));
  EXPECT_TRUE(differs([](Snippet&, std::vector<File>& f) { f[0].voice_alias = {"why"}; }));
  EXPECT_TRUE(differs([](Snippet& n, std::vector<File>&) { n.description = "Other"; }));
  EXPECT_TRUE(differs([](Snippet&, std::vector<File>& f) { f[0].content += " "; }));
  // A name and content that would join into another pair stay apart.
  EXPECT_NE(clone_fingerprint(s, {named_file("a", "b\nc")}),
            clone_fingerprint(s, {named_file("a\nb", "c")}));

  EXPECT_EQ(clone_fingerprint(s, {}), "");
  EXPECT_EQ(clone_fingerprint(s, {named_file("a", " ")}), "");
}

TEST(PersonalChecksum, ForkMarks) {
  const std::string mark(kForkMark);
  EXPECT_TRUE(has_fork_mark("Title" + mark));
  EXPECT_TRUE(has_fork_mark(mark));
  EXPECT_FALSE(has_fork_mark(mark.substr(1)));
  EXPECT_FALSE(has_fork_mark("Title" + mark.substr(1)));
  EXPECT_FALSE(has_fork_mark(" (From another device)"));
  EXPECT_FALSE(has_fork_mark(""));

  EXPECT_EQ(strip_fork_mark("Title" + mark + mark), "Title");
  EXPECT_EQ(strip_fork_mark("one" + mark + "two"), "onetwo");
  EXPECT_EQ(strip_fork_mark(mark.substr(0, 15) + mark + mark.substr(15)), mark);
  EXPECT_EQ(strip_fork_mark("plain"), "plain");

  auto s = greeting();
  s.description = "Plain";
  std::vector<File> files = {named_file("a", "in the content" + mark)};
  EXPECT_FALSE(strip_fork_marks_from_snippet(s, files));
  EXPECT_FALSE(should_skip_push_clone(s, files));
  EXPECT_FALSE(should_skip_push_clone(s, {}));
  files.push_back(named_file("b" + mark, "x"));
  EXPECT_TRUE(should_skip_push_clone(s, files));
  EXPECT_TRUE(strip_fork_marks_from_snippet(s, files));
  EXPECT_EQ(files[1].filename, "b");
  EXPECT_EQ(files[0].content, "in the content" + mark);
}

TEST(PersonalChecksum, CursorsAndPrefixes) {
  using tvl_cloud::PersonalPullResponse;
  PersonalPullResponse page;
  EXPECT_EQ(max_snippet_cursor(page), std::nullopt);
  EXPECT_EQ(max_group_cursor(page), std::nullopt);
  EXPECT_EQ(max_order_cursor(page), std::nullopt);

  page.snippets.push_back({.snippet_id = "b", .updated_at = 5});
  page.snippets.push_back({.snippet_id = "z", .updated_at = 4});
  page.deleted.push_back({"c", 5});
  EXPECT_EQ(max_snippet_cursor(page), "5|c");
  page.snippets.clear();
  EXPECT_EQ(max_snippet_cursor(page), "5|c");

  page.groups.push_back({.group_id = "B", .updated_at = 10});
  page.groups.push_back({.group_id = "a", .updated_at = 10});
  page.groups.push_back({.group_id = "zz", .updated_at = 9});
  EXPECT_EQ(max_group_cursor(page), "10|a");
  page.groups = {{.group_id = "x", .updated_at = -3}};
  EXPECT_EQ(max_group_cursor(page), "-3|x");

  page.orders.push_back({.updated_at = 7});
  EXPECT_EQ(max_order_cursor(page), "7|_root");
  page.orders = {{.parent_id = "", .updated_at = 7}};
  EXPECT_EQ(max_order_cursor(page), "7|");

  EXPECT_EQ(checksum_prefix("abc"), "abc");
  EXPECT_EQ(checksum_prefix(sha256_hex("")), "e3b0c442");
  EXPECT_EQ(checksum_prefix("12345678"), "12345678");
  EXPECT_EQ(checksum_prefix("1234567\xc3\xa9"), "1234567\xc3\xa9");
}

}  // namespace
}  // namespace tvl_cloud::personal
