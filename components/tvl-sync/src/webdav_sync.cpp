#include "tvl_sync/webdav_sync.h"

#include <fmt/format.h>

#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "safety_backup.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/config.h"
#include "tvl_models/json/io.h"
#include "tvl_sync/checksum.h"
#include "tvl_sync/sync_store.h"
#include "growing_document.h"
#include "streamed_checksum.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kServiceTarget = "tvl_sync";
constexpr std::string_view kWouldEmpty = "The remote backup would empty the library";
constexpr std::string_view kMergeVersionSource = "sync-merge";

using tvl_models::SyncActionResult;
using tvl_models::SyncMetadata;

tvl_db::BackupOptions remote_backup_options(const tvl_models::Config& config) {
  return {.include_clipboard = config.webdav_include_clipboard,
          .clipboard_favorites_only = config.webdav_clipboard_favorites_only,
          .for_remote = true};
}

// The form the metadata document is stored in, as every device writes it:
// indented by two spaces, members in their fixed order.
std::string pretty(const SyncMetadata& meta) {
  nlohmann::ordered_json value;
  value["version"] = meta.version;
  value["machine_id"] = meta.machine_id;
  value["timestamp"] = meta.timestamp;
  value["checksum"] = meta.checksum;
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

SyncResult<SyncMetadata> read_metadata(std::string_view bytes) {
  auto meta = SyncMetadata::from_json(bytes);
  if (!meta) return std::unexpected(SyncError::of(SyncError::Kind::Json, meta.error().text()));
  return std::move(*meta);
}

// The root members of a back-up document its contents are not needed for:
// "timestamp", when the device that wrote it made it (for a document that
// came without metadata), and "account_type", the kind of account whose
// library it holds (empty when it names none).
struct DocumentHeader {
  std::int64_t time = 0;
  std::string account_type;
};

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, DocumentHeader& out) {
  if (auto entered = r.enter_object("an object"); !entered) return entered;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (**key == "timestamp" && *kind == tvl_models::json::ValueKind::kNumber) {
      auto number = r.take_number("a number");
      if (!number) return std::unexpected(std::move(number.error()));
      using Type = tvl_models::json::Number::Type;
      if (number->type == Type::kSigned) out.time = number->i;
      if (number->type == Type::kUnsigned && number->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) out.time = static_cast<std::int64_t>(number->u);
      continue;
    }
    if (**key == "account_type" && *kind == tvl_models::json::ValueKind::kString) {
      auto text = r.take_string("a string");
      if (!text) return std::unexpected(std::move(text.error()));
      out.account_type = std::string(*text);
      continue;
    }
    if (auto skipped = r.skip(); !skipped) return skipped;
  }
}

// A document of another account's library would be restored beside the
// library this account shows, which would stay empty, and would replace
// the other account's: it is refused, as an import refuses it. `named` is
// the account type the document names, empty for none.
std::optional<SyncError> account_refusal(std::string_view named, std::string_view current) {
  if (named.empty() || named == current) return std::nullopt;
  return SyncError::database(tvl_db::DbError::invalid_operation("Backup account type '" + std::string(named) +
                                                                "' does not match current '" + std::string(current) +
                                                                "'"));
}

std::int64_t document_time(std::string_view document) {
  auto read = tvl_models::json::read_text<DocumentHeader>(document);
  return read ? read->time : 0;
}

std::string debug_form(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({:?})", *value) : std::string("None");
}

// What the library holds, as its back-up to the server would; nothing
// known when it cannot be read.
tvl_models::LibraryHolds library_holds(tvl_db::Backups& backups, const tvl_models::Config& config) {
  auto document = backups.backup_with_options(remote_backup_options(config));
  return document ? document_holds(*document).library : tvl_models::LibraryHolds{};
}

// The two sides' checksums and what each holds.
struct Sides {
  std::string local_checksum;
  std::string remote_checksum;
  tvl_models::LibraryHolds local;
  tvl_models::LibraryHolds remote;
};

SyncActionResult conflict_report(const tvl_models::Config& config, std::int64_t now, std::int64_t remote_time,
                                 std::string remote_machine_id, Sides sides) {
  return SyncActionResult{
      .success = false,
      .action = "conflict",
      .message = "Sync conflict detected - please choose resolution",
      .timestamp = now,
      .local_time = now,
      .remote_time = remote_time,
      .conflict = tvl_models::BackupConflictInfo{now,
                                                 remote_time,
                                                 config.machine_id,
                                                 std::move(remote_machine_id),
                                                 std::move(sides.local_checksum),
                                                 std::move(sides.remote_checksum),
                                                 std::move(sides.local),
                                                 std::move(sides.remote),
                                                 std::nullopt}};
}

// Servers that take no chunked body say so with these: the document is
// then sent again whole, its length told.
bool refuses_chunked(const SyncError& error) {
  return error.kind == SyncError::Kind::WebDav && (error.status == 411 || error.status == 501);
}

// The PUT of a back-up document on a thread of its own, sent as the caller
// writes it. However the send ends, the document is abandoned, so that a
// writer still writing stops (and never waits for a sender gone). The
// thread holds a share of the document until done, and the object waits
// for the thread when it goes.
class SentAside {
 public:
  SentAside(const WebDavClient& client, std::string path, std::shared_ptr<GrowingDocument> document) {
    auto send = [&client, path = std::move(path), document] {
      // Not before the library has been read: the exchange's time-out
      // counts from its start, and the server would wait meanwhile.
      if (!document->wait_for_start()) {
        return SyncResult<void>(std::unexpected(SyncError::of(SyncError::Kind::Http, "no document to send")));
      }
      auto sent = client.upload_file(path, document);
      document->abandon();
      return sent;
    };
    try {
      // A copy: the work handed to a thread that cannot start is gone.
      sending_ = std::async(std::launch::async, send);
    } catch (const std::system_error&) {
      // No thread to be had: sent here once written whole.
      document->hold_whole();
      sending_ = std::async(std::launch::deferred, std::move(send));
    }
  }
  SentAside(const SentAside&) = delete;
  SentAside& operator=(const SentAside&) = delete;
  ~SentAside() {
    if (sending_.valid()) sending_.wait();
  }

  // Waits for the send; once only.
  SyncResult<void> get() { return sending_.get(); }

 private:
  std::future<SyncResult<void>> sending_;
};

// Tells the sender that the document ends, however its writing ends.
struct DocumentEnds {
  GrowingDocument& document;
  bool whole = false;
  explicit DocumentEnds(GrowingDocument& ending) : document(ending) {}
  DocumentEnds(const DocumentEnds&) = delete;
  DocumentEnds& operator=(const DocumentEnds&) = delete;
  ~DocumentEnds() { document.end(whole); }
};

}  // namespace

WebDavSync::WebDavSync(SyncStore db, WebDavSyncOptions options)
    : db_(std::move(db)), options_(std::move(options)) {
  if (!options_.now) options_.now = debounce::system_seconds;
}

std::int64_t WebDavSync::now() const { return options_.now(); }

SyncResult<WebDavSync::WebDavTarget> WebDavSync::get_client() const {
  auto config = db_.settings().config_snapshot();
  if (!config) return std::unexpected(SyncError::database(config.error()));
  const tvl_models::Config& c = **config;
  if (!c.webdav_enabled) return std::unexpected(SyncError::of(SyncError::Kind::Disabled));
  if (!c.webdav_url || !c.webdav_username || !c.webdav_password) {
    return std::unexpected(SyncError::of(SyncError::Kind::NotConfigured));
  }
  auto client = WebDavClient::create(*c.webdav_url, *c.webdav_username, *c.webdav_password);
  if (!client) return std::unexpected(std::move(client.error()));
  return WebDavTarget{std::move(*client), c.webdav_backup_path.value_or(std::string(kDefaultRemoteDir))};
}

std::string WebDavSync::build_path(std::string_view remote_dir, std::string_view file_name) {
  while (remote_dir.starts_with('/')) remote_dir.remove_prefix(1);
  while (remote_dir.ends_with('/')) remote_dir.remove_suffix(1);
  return fmt::format("{}/{}", remote_dir, file_name);
}

SyncResult<void> WebDavSync::update_last_sync(std::string_view checksum, std::int64_t time) const {
  // The baseline is the sync's own bookkeeping, not a change to sync.
  const debounce::OwnWrites own;
  auto written = db_.settings().update_config([&](tvl_models::Config& c) {
    c.webdav_last_sync_checksum = std::string(checksum);
    c.webdav_last_sync_timestamp = time;
  });
  if (!written) return std::unexpected(SyncError::database(written.error()));
  return {};
}

SyncResult<SyncActionResult> WebDavSync::upload_to_webdav() const {
  auto target = get_client();
  if (!target) return std::unexpected(std::move(target.error()));
  auto config = db_.settings().get_config();
  if (!config) return std::unexpected(SyncError::database(config.error()));
  orvane_utils::log::info(kServiceTarget, "[Sync] Starting upload to WebDAV...");
  (void)target->client.create_directory(target->remote_dir);
  // Sent and checksummed as it is written, only a few megabytes of it held
  // at once: the metadata that names the checksum goes only after the
  // document. The library is read here (and the document written beside
  // it), so that what the reading keeps stays in this thread's heap.
  const std::string path = build_path(target->remote_dir, kDocumentFile);
  const auto document = std::make_shared<GrowingDocument>();
  SentAside sending(target->client, path, document);
  // Made from the document's compact twin as it is written: made from the
  // whole text once written, the checksum took a quarter of the upload.
  StreamedChecksum checksummed;
  bool refused = false;
  tvl_db::DbResult<void> built;
  {
    DocumentEnds ends{*document};
    built = db_.backups().backup_in_parts(
        remote_backup_options(*config),
        [&](std::string& part) {
          refused = !document->append(part);
          return !refused;
        },
        {}, &checksummed);
    ends.whole = built.has_value();
  }
  auto streamed = checksummed.finish();
  auto sent = sending.get();
  // A document that could not be written is the error, whatever the send
  // made of its end.
  if (!built && !refused) return std::unexpected(SyncError::database(built.error()));
  // The document goes once more whole, its length told, written anew (the
  // first one is no longer held), where the first send cannot stand: a
  // server that takes no chunked body; one that asked for it again (a
  // redirect, a 409) once its start was let go; one that answered before
  // it had all of it; one that took it and kept less (a script behind a
  // gateway that passes no chunked body on), as the length it tells of the
  // file shows; and where its checksum could not be made as it went.
  bool again_whole = !sent && (refuses_chunked(sent.error()) || document->restart_refused());
  if (sent && (refused || !streamed)) again_whole = true;
  if (sent && !again_whole) {
    const auto stored = target->client.stored_size(path);
    again_whole = stored && *stored != document->size();
  }
  if (built && !streamed) {
    orvane_utils::log::warn(kServiceTarget,
                            "[Sync] The document's checksum could not be made as it was written: it is made "
                            "from its whole text");
  }
  std::string checksum;
  if (streamed) checksum = std::move(*streamed);
  if (again_whole) {
    orvane_utils::log::info(kServiceTarget, "[Sync] The chunked upload did not stand; sending the document whole");
    auto whole = db_.backups().backup_with_options(remote_backup_options(*config));
    if (!whole) return std::unexpected(SyncError::database(whole.error()));
    checksum = calculate_checksum(*whole);
    sent = target->client.upload_file(path, std::make_shared<const std::string>(std::move(*whole)));
  }
  if (!sent) return std::unexpected(std::move(sent.error()));
  const std::int64_t t = now();
  const SyncMetadata meta{config->version, config->machine_id, t, checksum};
  if (auto put = target->client.upload_file(build_path(target->remote_dir, kMetadataFile), pretty(meta)); !put) {
    return std::unexpected(std::move(put.error()));
  }
  if (auto recorded = update_last_sync(checksum, t); !recorded) {
    orvane_utils::log::warn(kServiceTarget, "[Sync] Failed to update last-sync state: {}",
                            recorded.error().text());
  }
  orvane_utils::log::info(kServiceTarget, "[Sync] Upload completed, checksum: {}", checksum);
  return SyncActionResult{.success = true, .action = "upload", .message = "Backup uploaded successfully",
                          .timestamp = t, .local_time = t, .remote_time = t, .conflict = std::nullopt};
}

namespace {

// A safety back-up written for a download that may not happen: removed
// unless kept, since the copy of a library left as it was would only push
// an older copy out.
struct PendingSafetyCopy {
  std::filesystem::path path;
  bool kept = false;

  explicit PendingSafetyCopy(std::filesystem::path written) : path(std::move(written)) {}
  PendingSafetyCopy(const PendingSafetyCopy&) = delete;
  PendingSafetyCopy& operator=(const PendingSafetyCopy&) = delete;
  ~PendingSafetyCopy() {
    if (kept) return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

SyncResult<SyncActionResult> WebDavSync::download_from_webdav(bool emptying_confirmed) const {
  auto target = get_client();
  if (!target) return std::unexpected(std::move(target.error()));
  orvane_utils::log::info(kServiceTarget, "[Sync] Starting download from WebDAV...");
  auto meta_bytes =
      target->client.download_file(build_path(target->remote_dir, kMetadataFile), WebDavClient::kAnswerCap);
  if (!meta_bytes) return std::unexpected(std::move(meta_bytes.error()));
  auto meta = read_metadata(*meta_bytes);
  if (!meta) return std::unexpected(std::move(meta.error()));
  // The library as it was goes to a safety back-up first: a checksum proves
  // only that the document is the one uploaded, not that it is the library
  // the user wants (and a legacy checksum proves nothing). It is written
  // in parts while the document arrives and is checked (the one reads only
  // the store, the other only the answer), so that neither waits for the
  // other and a large library's copy is never held whole beside the
  // document; a write meanwhile is caught by the store's count of writes,
  // taken before the copy reads.
  // The document is read twice, for its checksum (which also finds the
  // account it names), made as it arrives, and by the restore. The
  // checksum's parse of it is not kept for the restore: its index of the
  // whole text, about a third of the text's size, would be held through the
  // restore beside the document and the records read, where the restore
  // reads a large document in pieces.
  const std::uint64_t copied_at = db_.write_count();
  auto copying = std::async(std::launch::async, [this] {
    return safety_backup::write_unsynced(db_, options_.safety_backup_dir, now());
  });
  auto got = target->client.download_checksummed_document(build_path(target->remote_dir, kDocumentFile));
  auto written = copying.get();
  // The threads that checksummed the document and wrote the copy have
  // ended, their heaps' freed memory still resident: given back before
  // the restore takes its own beside the document.
  db_.release_free_memory();
  if (!got) return std::unexpected(std::move(got.error()));
  const DownloadChecksum read_once = std::move(got->checksum);
  const std::string& actual = read_once.checksum;
  tvl_models::json::PaddedText document = std::move(got->document);
  if (actual != meta->checksum) {
    if (is_modern_checksum(meta->checksum)) {
      return std::unexpected(SyncError::of(
          SyncError::Kind::Sync, fmt::format("Backup checksum mismatch: expected {}, got {}", meta->checksum, actual)));
    }
    orvane_utils::log::warn(
        kServiceTarget, "[Sync] Legacy checksum mismatch: expected {}, got {}. Continuing restore.",
        meta->checksum, actual);
  }
  if (!written) return std::unexpected(std::move(written.error()));
  if (auto config = db_.settings().config_snapshot(); config) {
    if (auto refused = account_refusal(read_once.account_type, (*config)->account_type)) {
      return std::unexpected(std::move(*refused));
    }
  }
  std::optional<safety_backup::UnsyncedCopy> copy;
  copy.emplace(std::move(*written));
  if (db_.write_count() != copied_at) {
    auto again = safety_backup::rewrite_unsynced(db_, copy->path);
    copy.reset();
    if (!again) return std::unexpected(std::move(again.error()));
    copy.emplace(std::move(*again));
  }
  // The copy waits on the disk while the document is read; the library is
  // replaced only once the copy is there for sure (a crash before leaves
  // the old library, after it the copy), and not at all if it cannot be.
  auto syncing = std::async(std::launch::async, [&copy] { return safety_backup::commit(*copy); });
  std::optional<SyncResult<void>> synced;
  const auto wait_synced = [&]() -> const SyncResult<void>& {
    if (!synced) synced = syncing.get();
    return *synced;
  };
  // A document that would leave no record of a library that has some is
  // the server's word against the library's: the person decides.
  bool would_empty = false;
  // The restore gives back the pages of the document it has read; one that
  // must read it whole again gets it once more, checksummed again, and
  // takes it only where its bytes are exactly the first's.
  std::optional<SyncError> again_failed;
  const auto again = [&]() -> tvl_db::DbResult<tvl_models::json::PaddedText> {
    auto got_again = target->client.download_checksummed_document(build_path(target->remote_dir, kDocumentFile));
    if (got_again && got_again->checksum.checksum == actual) return std::move(got_again->document);
    again_failed = got_again ? SyncError::of(SyncError::Kind::Sync,
                                             fmt::format("Backup checksum mismatch: expected {}, got {}", actual,
                                                         got_again->checksum.checksum))
                             : std::move(got_again.error());
    return std::unexpected(tvl_db::DbError::plain(again_failed->text()));
  };
  auto replaced = replace_library(
      std::move(document), actual, meta->timestamp,
      [&](const tvl_db::RestoreChange& change) -> tvl_db::DbResult<void> {
        if (!emptying_confirmed && change.records_before > 0 && change.records_after == 0) {
          would_empty = true;
          return std::unexpected(tvl_db::DbError::invalid_operation(std::string(kWouldEmpty)));
        }
        if (const auto& done = wait_synced(); !done) return std::unexpected(tvl_db::DbError::file(done.error().text()));
        return {};
      },
      again, again_failed);
  // Once there, the copy of a library that stays as it was only pushes an
  // older one out.
  std::optional<PendingSafetyCopy> safety;
  if (wait_synced()) safety.emplace(copy->path);
  if (would_empty) {
    orvane_utils::log::warn(kServiceTarget,
                            "[Sync] Remote backup holds an empty library; asking before replacing the local one");
    return emptying_conflict(meta->timestamp, meta->machine_id, actual);
  }
  if (!replaced) {
    if (!*synced) return std::unexpected(synced->error());
    return replaced;
  }
  // The store commits only after the copy is there (the gate above).
  if (safety) safety->kept = true;
  safety_backup::prune(options_.safety_backup_dir, kSafetyBackupsKept);
  orvane_utils::log::info(kServiceTarget, "[Sync] Download completed, restored from timestamp: {}",
                          meta->timestamp);
  return replaced;
}

// A document the store refuses changes nothing.
SyncResult<SyncActionResult> WebDavSync::replace_library(
    tvl_models::json::PaddedText document, const std::string& checksum, std::int64_t remote_time,
    const std::function<tvl_db::DbResult<void>(const tvl_db::RestoreChange&)>& before_commit,
    const std::function<tvl_db::DbResult<tvl_models::json::PaddedText>()>& again,
    const std::optional<SyncError>& again_failed) const {
  tvl_db::DbResult<void> restored;
  {
    // A restored back-up is the remote side's library, not a local change.
    const debounce::OwnWrites own;
    restored = db_.backups().restore(std::move(document), before_commit, again);
  }
  if (!restored) return std::unexpected(again_failed ? *again_failed : SyncError::database(restored.error()));
  if (auto recorded = update_last_sync(checksum, remote_time); !recorded) {
    orvane_utils::log::warn(kServiceTarget,
                            "[Sync] Failed to update last-sync state after download: {}",
                            recorded.error().text());
  }
  const std::int64_t t = now();
  return SyncActionResult{.success = true, .action = "download", .message = "Backup restored successfully",
                          .timestamp = t, .local_time = t, .remote_time = remote_time, .conflict = std::nullopt};
}

// A download the library would be emptied by, answered as a conflict: the
// conflict's choice to keep the remote side downloads it all the same.
SyncActionResult WebDavSync::emptying_conflict(std::int64_t remote_time, std::string remote_machine_id,
                                                std::string remote_checksum) const {
  const std::int64_t t = now();
  Sides sides{.remote_checksum = std::move(remote_checksum)};
  tvl_models::Config config;
  if (auto read = db_.settings().get_config(); read) {
    config = std::move(*read);
    if (auto document = db_.backups().backup_with_options(remote_backup_options(config));
        document) {
      sides.local_checksum = calculate_checksum(*document);
      sides.local = document_holds(*document).library;
    }
  }
  auto report = conflict_report(config, t, remote_time, std::move(remote_machine_id), std::move(sides));
  report.message = "The remote backup holds no snippets, groups or files - please choose resolution";
  if (report.conflict) report.conflict->remote_empty = true;
  return report;
}

SyncResult<std::string> WebDavSync::fetch_remote_backup() const {
  auto target = get_client();
  if (!target) return std::unexpected(std::move(target.error()));
  auto bytes = target->client.download_file(build_path(target->remote_dir, kDocumentFile));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return tvl_db::to_valid_utf8(std::move(*bytes));
}

SyncResult<void> WebDavSync::delete_remote_backup() const {
  auto target = get_client();
  if (!target) return std::unexpected(std::move(target.error()));
  orvane_utils::log::info(kServiceTarget, "[Sync] Deleting remote backup...");
  if (auto gone = target->client.delete_file(build_path(target->remote_dir, kDocumentFile)); !gone) return gone;
  if (auto gone = target->client.delete_file(build_path(target->remote_dir, kMetadataFile)); !gone) return gone;
  orvane_utils::log::info(kServiceTarget, "[Sync] Remote backup deleted");
  return {};
}

SyncResult<bool> WebDavSync::test_connection() const {
  auto target = get_client();
  if (!target) return std::unexpected(std::move(target.error()));
  return target->client.test_connection();
}

SyncResult<MergedBackup> WebDavSync::merge_remote_backup() const {
  auto remote = fetch_remote_backup();
  if (!remote) return std::unexpected(std::move(remote.error()));
  auto config = db_.settings().get_config();
  if (!config) return std::unexpected(SyncError::database(config.error()));
  // The whole history: the merged document replaces it.
  auto local = db_.backups().backup_with_options(
      {.include_clipboard = true, .clipboard_favorites_only = false, .for_remote = true});
  if (!local) return std::unexpected(SyncError::database(local.error()));
  auto merged = merge_backup_documents(*local, *remote, config->account_type, config->webdav_last_sync_timestamp);
  if (!merged) return std::unexpected(std::move(merged.error()));
  auto safety = safety_backup::write(db_, options_.safety_backup_dir, now());
  if (!safety) return std::unexpected(std::move(safety.error()));
  tvl_db::DbResult<void> restored;
  {
    const debounce::OwnWrites own;
    restored = db_.backups().restore(std::move(merged->document));
  }
  if (!restored) {
    std::error_code ignored;
    std::filesystem::remove(*safety, ignored);
    return std::unexpected(SyncError::database(restored.error()));
  }
  safety_backup::prune(options_.safety_backup_dir, kSafetyBackupsKept);
  merged->document.clear();
  merged->document.shrink_to_fit();
  {
    const debounce::OwnWrites own;
    for (const auto& snippet : merged->both_changed) {
      for (const auto& text : snippet.kept) {
        auto kept = db_.library().create_file_version({.file_key = text.file_key,
                                                       .content = text.content,
                                                       .source = std::string(kMergeVersionSource)});
        if (!kept) {
          orvane_utils::log::warn(kServiceTarget, "[Sync] Failed to keep the other text of {} as a version: {}",
                                  snippet.snippet_key, kept.error().text());
        }
      }
    }
  }
  return std::move(*merged);
}

SyncResult<std::optional<SyncMetadata>> WebDavSync::get_remote_metadata() const {
  auto target = get_client();
  if (!target) return std::unexpected(std::move(target.error()));
  auto bytes = target->client.download_file(build_path(target->remote_dir, kMetadataFile), WebDavClient::kAnswerCap);
  if (!bytes) {
    if (bytes.error().kind == SyncError::Kind::RemoteNotFound) return std::optional<SyncMetadata>();
    return std::unexpected(std::move(bytes.error()));
  }
  auto meta = read_metadata(*bytes);
  if (!meta) return std::unexpected(std::move(meta.error()));
  return std::optional<SyncMetadata>(std::move(*meta));
}

SyncActionResult WebDavSync::refresh_sync_baseline(const std::string& local_checksum, std::int64_t now,
                                                    const SyncMetadata& remote, bool rewrite) const {
  if (auto recorded = update_last_sync(local_checksum, remote.timestamp); !recorded) {
    orvane_utils::log::warn(kServiceTarget, "[Sync] Failed to update last-sync baseline: {}",
                            recorded.error().text());
  }
  if (rewrite) {
    const SyncMetadata refreshed{remote.version, remote.machine_id, remote.timestamp, local_checksum};
    auto target = get_client();
    SyncResult<void> put;
    if (target) {
      put = target->client.upload_file(build_path(target->remote_dir, kMetadataFile), pretty(refreshed));
    } else {
      put = std::unexpected(std::move(target.error()));
    }
    if (!put)
      orvane_utils::log::warn(kServiceTarget, "[Sync] Failed to refresh remote metadata: {}",
                              put.error().text());
  }
  return SyncActionResult{.success = true, .action = "none", .message = "Already in sync", .timestamp = now,
                          .local_time = std::nullopt, .remote_time = remote.timestamp, .conflict = std::nullopt};
}

SyncResult<SyncActionResult> WebDavSync::smart_sync() const {
  orvane_utils::log::info(kServiceTarget, "[Sync] Starting smart sync...");
  auto config = db_.settings().get_config();
  if (!config) return std::unexpected(SyncError::database(config.error()));
  const std::int64_t t = now();
  const auto& baseline = config->webdav_last_sync_checksum;
  const auto& baseline_time = config->webdav_last_sync_timestamp;

  auto remote_meta = get_remote_metadata();
  if (!remote_meta) return std::unexpected(std::move(remote_meta.error()));
  if (!*remote_meta) return sync_without_metadata(*config, t);
  const SyncMetadata& meta = **remote_meta;

  auto document = db_.backups().backup_with_options(remote_backup_options(*config));
  if (!document) return std::unexpected(SyncError::database(document.error()));
  const std::string local = calculate_checksum(*document);
  if (local == meta.checksum) {
    orvane_utils::log::info(kServiceTarget, "[Sync] Data is already in sync");
    return refresh_sync_baseline(local, t, meta, false);
  }
  // What each side holds is read only where it decides or is asked: a
  // device that never synced, and a conflict.
  const bool never_synced = !baseline && !baseline_time;
  std::optional<DocumentHolds> local_holds;
  if (never_synced) local_holds = document_holds(*document);
  document->clear();
  document->shrink_to_fit();
  orvane_utils::log::info(
      kServiceTarget,
      "[Sync] Metadata checksum mismatch (local {}, remote meta {}), comparing backup content...",
      local, meta.checksum);
  auto remote_document = fetch_remote_backup();
  if (!remote_document) return std::unexpected(std::move(remote_document.error()));
  const std::string remote = calculate_checksum(*remote_document);
  const bool may_conflict = remote != local && !(baseline && (*baseline == remote || *baseline == local));
  const tvl_models::LibraryHolds remote_holds =
      may_conflict ? document_holds(*remote_document).library : tvl_models::LibraryHolds{};
  remote_document->clear();
  remote_document->shrink_to_fit();
  if (remote == local) {
    orvane_utils::log::info(
        kServiceTarget, "[Sync] Backup content matches; refreshing baseline and remote metadata");
    return refresh_sync_baseline(local, t, meta, true);
  }
  if (baseline && *baseline == remote) {
    orvane_utils::log::info(
        kServiceTarget,
        "[Sync] Remote unchanged since last sync, uploading local changes (local checksum {})",
        local);
    return upload_to_webdav();
  }
  if (baseline && *baseline == local) {
    orvane_utils::log::info(
        kServiceTarget,
        "[Sync] Local unchanged since last sync, downloading remote changes (remote checksum {})",
        remote);
    return download_from_webdav();
  }
  if (!baseline) {
    if (never_synced && local_holds->empty) {
      // A device that never synced and holds nothing loses nothing to the
      // back-up: it simply receives the library.
      orvane_utils::log::info(kServiceTarget,
                              "[Sync] Device has never synced and holds an empty library; downloading");
      return download_from_webdav();
    }
    if (!baseline_time) {
      orvane_utils::log::info(
          kServiceTarget,
          "[Sync] Device has never synced and local/remote differ; requiring user resolution");
    } else if (meta.timestamp <= *baseline_time) {
      // Without a baseline checksum nothing tells whether the library
      // changed since that time (edits made before a restart leave no mark
      // in this process): it is kept, never replaced by the remote one.
      orvane_utils::log::info(
          kServiceTarget,
          "[Sync] No sync baseline; local edits detected, uploading (local checksum {})", local);
      return upload_to_webdav();
    }
  }
  orvane_utils::log::info(
      kServiceTarget,
      "[Sync] Conflict detected: local checksum {}, remote checksum {}, last sync checksum {}",
      local, remote, debug_form(baseline));
  return conflict_report(
      *config, t, meta.timestamp, meta.machine_id,
      {local, remote, local_holds ? local_holds->library : library_holds(db_.backups(), *config),
       remote_holds});
}

// A document without its metadata: written by a device whose metadata put
// failed, or by hand. Overwriting it would lose whatever it holds.
SyncResult<SyncActionResult> WebDavSync::sync_without_metadata(const tvl_models::Config& config,
                                                                std::int64_t now) const {
  auto remote_document = fetch_remote_backup();
  if (!remote_document && remote_document.error().kind == SyncError::Kind::RemoteNotFound) {
    orvane_utils::log::info(kServiceTarget, "[Sync] No remote backup found, uploading...");
    return upload_to_webdav();
  }
  if (!remote_document) return std::unexpected(std::move(remote_document.error()));
  const std::string remote = calculate_checksum(*remote_document);
  const std::int64_t remote_time = document_time(*remote_document);
  const tvl_models::LibraryHolds remote_holds = document_holds(*remote_document).library;
  remote_document->clear();
  remote_document->shrink_to_fit();
  auto document = db_.backups().backup_with_options(remote_backup_options(config));
  if (!document) return std::unexpected(SyncError::database(document.error()));
  const std::string local = calculate_checksum(*document);
  if (local == remote) {
    orvane_utils::log::info(
        kServiceTarget, "[Sync] Remote backup has no metadata but matches; writing its metadata");
    return refresh_sync_baseline(local, now, {config.version, config.machine_id, now, local}, true);
  }
  orvane_utils::log::info(
      kServiceTarget,
      "[Sync] Remote backup has no metadata and differs (local checksum {}, remote checksum {}); "
      "requiring user resolution",
      local, remote);
  return conflict_report(config, now, remote_time, "",
                         {local, remote, document_holds(*document).library, remote_holds});
}

}  // namespace tvl_sync
