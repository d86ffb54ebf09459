// The image store on a temporary folder: what a save accepts and where from,
// the attachment checks of requests and stored messages, the image parts a
// request carries, and what the sweep deletes and keeps.
#include "tavrel_lib/ai/images.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>

#include "chat_fixture.h"

namespace tavrel_lib::ai {
namespace {

namespace fs = std::filesystem;
using Attachment = tvl_models::AiMessageAttachment;

const std::string kPng("\x89PNG\r\n\x1a\n", 8);

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file of `size` bytes beginning with `head`, sparse beyond it.
void sized(const fs::path& path, std::uintmax_t size, std::string_view head = kPng) {
  write(path, head.substr(0, std::min<std::size_t>(head.size(), size)));
  fs::resize_file(path, size);
}

// Sets the modification time `age` before `now`.
void age(const fs::path& path, fs::file_time_type now, std::chrono::seconds age) {
  const auto when = std::chrono::file_clock::to_sys(now - age);
  const auto since = when.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(secs.count()),
                              static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ImageStore : public testing::ChatTest {
 protected:
  std::expected<SavedImage, std::string> save(SaveImageRequest request) {
    return save_ai_image(request, images_, {dir_ / "home"});
  }
  void SetUp() override {
    ChatTest::SetUp();
    fs::create_directories(dir_ / "home");
  }
};

TEST_F(ImageStore, SavesWhatTheSignatureNames) {
  struct Case {
    std::string bytes;
    std::string extension;  // empty: refused
  };
  const Case cases[] = {
      {kPng + "damaged after the signature", "png"},
      {"\xff\xd8\xff\xe0", "jpg"},
      {"GIF89a....", "gif"},
      {"GIF87a....", "gif"},
      {"RIFF\x01\x02\x03\x04WEBPVP8 ", "webp"},
      {"BM\x36\x00\x00\x00", "png"},
      {"plain text", ""},
  };
  for (const auto& c : cases) {
    const auto saved = save({.base64 = std::nullopt, .source_path = std::nullopt});
    EXPECT_FALSE(saved.has_value());
    const auto path = dir_ / "home" / "in";
    write(path, c.bytes);
    const auto stored = save({.source_path = path.string()});
    if (c.extension.empty()) {
      ASSERT_FALSE(stored.has_value());
      EXPECT_EQ(stored.error(), "Unsupported image: The image format could not be determined");
      continue;
    }
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(fs::path(stored->path).extension(), "." + c.extension);
    EXPECT_EQ(stored->mime, "image/" + c.extension);
    EXPECT_EQ(fs::path(stored->path).parent_path(), images_);
    EXPECT_EQ(fs::status(stored->path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(stored->path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
  }
  // Only the finished files are there: no temporary left.
  for (const auto& entry : fs::directory_iterator(images_)) EXPECT_TRUE(is_ai_image_file(entry.path()));
}

TEST_F(ImageStore, SourcesLimitsAndFolders) {
  sized(dir_ / "home" / "max.png", kAiImageMaxBytes);
  sized(dir_ / "home" / "over.png", kAiImageMaxBytes + 1);
  sized(dir_ / "elsewhere.png", 100);
  fs::create_symlink(dir_ / "elsewhere.png", dir_ / "home" / "link.png");
  struct Case {
    SaveImageRequest request;
    std::string error;  // empty: stored
  };
  const Case cases[] = {
      {{.source_path = (dir_ / "home" / "max.png").string()}, ""},
      {{.source_path = (dir_ / "home" / "over.png").string()}, "Image is too large: 8388609 bytes (max 8 MB)."},
      {{.source_path = (dir_ / "elsewhere.png").string()}, "Failed to read image file: only files in your home, captures or temporary folder can be attached"},
      {{.source_path = (dir_ / "home" / "link.png").string()}, "Failed to read image file: only files in your home, captures or temporary folder can be attached"},
      {{.source_path = (dir_ / "home" / ".." / "elsewhere.png").string()}, "Failed to read image file: only files in your home, captures or temporary folder can be attached"},
      {{.base64 = "data:image/png;base64,iVBORw0KGgo=", .source_path = "   "}, ""},
      {{.base64 = "data:image/png;base64,"}, "Image is empty."},
      {{.base64 = "not base64!"}, "Invalid base64 image: "},
      {{.base64 = "  "}, "Either sourcePath or base64 is required."},
  };
  for (const auto& c : cases) {
    const auto saved = save(c.request);
    if (c.error.empty()) {
      EXPECT_TRUE(saved.has_value()) << saved.error();
    } else {
      ASSERT_FALSE(saved.has_value());
      EXPECT_TRUE(saved.error().starts_with(c.error)) << saved.error();
    }
  }
}

TEST_F(ImageStore, AttachmentChecksOfRequestsAndStoredMessages) {
  const auto in = [&](std::string name, std::uintmax_t size) {
    sized(images_ / name, size);
    return (images_ / name).string();
  };
  const auto eight = in("a.png", kAiImageMaxBytes);
  const auto over = in("b.png", kAiImageMaxBytes + 1);
  const auto seven = in("c.png", 7 * 1024 * 1024);
  const auto four = in("d.png", 4 * 1024 * 1024);
  sized(dir_ / "outside.png", 10);
  const auto request = [](std::vector<std::string> paths, std::string role = "user") {
    std::vector<AiAttachment> attachments;
    for (auto& p : paths) attachments.push_back({p, std::nullopt, std::nullopt});
    return std::vector<AiMessage>{{"user", "old", std::vector<AiAttachment>(10, {"x"})},
                                  {role, "now", attachments}};
  };
  struct Case {
    std::vector<AiMessage> messages;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {request({eight, eight, four}), std::nullopt},
      {request({eight, eight, four}, "User"), std::nullopt},
      {request({over}), "Each image must be at most 8 MB."},
      {request({seven, seven, seven}), "Images in one message must total at most 20 MB."},
      {request({four, four, four, four}), std::nullopt},
      {request({four, four, four, four, four}), "A message can attach at most 4 images."},
      {request({(dir_ / "outside.png").string()}), "Image attachment path is outside the AI images directory."},
      {request({(images_ / ".." / "ai-images" / "d.png").string()}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_ai_attachments(c.messages, images_), c.error);

  fs::create_symlink(dir_ / "outside.png", images_ / "link.png");
  const std::vector<Attachment> stored = {{four}, {(images_ / "link.png").string()}};
  EXPECT_EQ(validate_attachment_paths(stored, images_),
            "Attachment must live in the ai-images directory: " + (images_ / "link.png").string());
  EXPECT_EQ(validate_attachment_paths({{four}, {eight}}, images_), std::nullopt);
  EXPECT_EQ(validate_attachment_paths(std::vector<Attachment>(5, {four}), std::unexpected(std::string("no dir"))),
            "A message can attach at most 4 images.");
}

TEST_F(ImageStore, PartsCarryTheContentsOwnType) {
  write(images_ / "photo.png", "\xff\xd8\xff\xe0jpeg bytes");
  write(images_ / "empty.png", "");
  write(images_ / "text.png", "not an image");
  const auto parts = attachments_to_image_parts(
      {{(images_ / "photo.png").string(), "image/svg+xml", std::nullopt},
       {(images_ / "empty.png").string()},
       {(images_ / "text.png").string()},
       {(images_ / "gone.png").string()}},
      images_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].image_url->url, "data:image/jpeg;base64,/9j/4GpwZWcgYnl0ZXM=");
}

TEST_F(ImageStore, SweepKeepsWhatMessagesNameAndWhatIsYoung) {
  const auto now = fs::file_time_type::clock::now();
  const auto day = kAiImageOrphanMinAge;
  auto conversation = db_->create_ai_conversation(std::string("c"));
  ASSERT_TRUE(conversation.has_value());
  sized(images_ / "named.png", 3 * 1024 * 1024);
  ASSERT_TRUE(db_->add_ai_conversation_message(conversation->id, "user", "see", std::nullopt,
                                               std::vector<Attachment>{{(images_ / "named.png").string()}})
                  .has_value());
  sized(images_ / "old.bmp", 3 * 1024 * 1024);
  sized(images_ / "PHOTO.JPG", 1024);
  sized(images_ / "young.png", 2 * 1024 * 1024 + 1);  // the total is now one byte over 8 MiB
  sized(images_ / "future.png", 10);
  sized(images_ / "notes.txt", 10);
  fs::create_directory(images_ / "x.png");
  sized(dir_ / "target.png", 10);
  fs::create_symlink(dir_ / "target.png", images_ / "link.png");
  for (const auto* name : {"named.png", "old.bmp", "PHOTO.JPG", "notes.txt"}) age(images_ / name, now, day);
  age(images_ / "young.png", now, day - std::chrono::seconds(1));
  age(images_ / "future.png", now, -std::chrono::seconds(60));

  // An unreadable message list: nothing is taken for an orphan.
  auto other = db_->create_ai_conversation(std::string("broken"));
  ASSERT_TRUE(db_->put("ai_msg:" + other->id, "{not a list").has_value());
  EXPECT_EQ(sweep_ai_images(*db_, images_, now).orphans_removed, 0u);
  EXPECT_TRUE(fs::exists(images_ / "old.bmp"));

  ASSERT_TRUE(db_->delete_ai_conversation(other->id).has_value());
  const auto report = sweep_ai_images(*db_, images_, now);
  EXPECT_EQ(report.orphans_removed, 2u);
  EXPECT_FALSE(fs::exists(images_ / "old.bmp"));
  EXPECT_FALSE(fs::exists(images_ / "PHOTO.JPG"));
  for (const auto* kept : {"named.png", "young.png", "future.png", "notes.txt", "x.png", "link.png"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(images_ / kept))) << kept;
  EXPECT_TRUE(fs::exists(dir_ / "target.png"));
}

TEST_F(ImageStore, SweepBelowTheGateDeletesNoOrphan) {
  const auto now = fs::file_time_type::clock::now();
  sized(images_ / "a.png", kAiImagesOrphanSweepMinBytes);  // exactly the gate
  age(images_ / "a.png", now, std::chrono::hours(48));
  EXPECT_EQ(sweep_ai_images(*db_, images_, now).orphans_removed, 0u);
  EXPECT_TRUE(fs::exists(images_ / "a.png"));
}

TEST_F(ImageStore, TheBudgetEvictsTheOldestUnnamedImages) {
  const auto now = fs::file_time_type::clock::now();
  auto conversation = db_->create_ai_conversation(std::string("c"));
  // Young files, so that only the budget removes any: 200 MiB exactly.
  const std::uintmax_t part = kAiImagesLruLimitBytes / 4;
  for (int i = 0; i < 4; ++i) {
    const auto path = images_ / ("f" + std::to_string(i) + ".png");
    sized(path, part);
    age(path, now, std::chrono::seconds(100 - i));  // f0 the oldest
  }
  auto report = sweep_ai_images(*db_, images_, now);
  EXPECT_EQ(report.evicted, 0u);

  // One byte over: the oldest image no message names goes, and no more.
  ASSERT_TRUE(db_->add_ai_conversation_message(conversation->id, "user", "x", std::nullopt,
                                               std::vector<Attachment>{{(images_ / "f0.png").string()}})
                  .has_value());
  sized(images_ / "tiny.png", 1);
  age(images_ / "tiny.png", now, std::chrono::seconds(10));
  report = sweep_ai_images(*db_, images_, now);
  EXPECT_EQ(report.evicted, 1u);
  EXPECT_EQ(report.bytes_freed, part);
  EXPECT_TRUE(fs::exists(images_ / "f0.png"));
  EXPECT_FALSE(fs::exists(images_ / "f1.png"));
  EXPECT_TRUE(fs::exists(images_ / "f2.png"));
  EXPECT_TRUE(fs::exists(images_ / "tiny.png"));
}

}  // namespace
}  // namespace tavrel_lib::ai
