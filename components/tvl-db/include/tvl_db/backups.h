#pragma once

// Backups, import and restore, one of the concerns the `Database` handle is
// made of (tvl_db/database.h): the handle derives from it, so these
// operations are called on the handle. Every operation may be called from any
// thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tvl_db/error.h"
#include "tvl_models/json/padded_text.h"

namespace tvl_db {

class BackupFileWriter;

// The switches of a backup document.
struct BackupOptions {
  // Adds the clipboard history ("clipboardItems") and its settings.
  bool include_clipboard = false;
  // With `include_clipboard`: only the favourite entries.
  bool clipboard_favorites_only = false;
  // Writes the settings without their credentials.
  bool for_remote = false;
  // Off: leaves out the library ("root_group", "groups", "snippets",
  // "files") without reading it.
  bool include_library = true;
  // With `include_clipboard`, off: the history without its settings.
  bool include_clipboard_config = true;
  // Off: every snippet and file is read into its record and written from
  // it, where on, one whose stored text the writer would write the same is
  // written from that text. The document is the same byte for byte; off is
  // for the tests that hold the two to it.
  bool records_from_stored_texts = true;
};

// What a restore is about to make of the library: how many of its records
// (groups but the roots, snippets and files) the store holds, and how many
// the document leaves in their place.
struct RestoreChange {
  std::size_t records_before = 0;
  std::size_t records_after = 0;
};

// The compact twin of a document written in parts, handed over as the
// document is written, for a reader that takes the document's values
// rather than its text (its checksum): the same values without white
// space, members as the document orders them, strings escaped as there,
// whole numbers as written, floating-point ones in the shortest text that
// reads back as them (2 for 2.0), and the root's members the reader names
// left out whole (tvl_models::json::IndentedTextWriter::Twin). Called on
// the thread that writes the document, in order, never at once.
class DocumentTwin {
 public:
  virtual ~DocumentTwin() = default;
  // Whether the root's member `key` is left out of the twin.
  virtual bool leaves_out(std::string_view key) const = 0;
  // The twin's next part, in `text`: its bytes are the reader's, and the
  // string may be swapped for one of the reader's own (cleared before it
  // is written to again).
  virtual void part(std::string& text) = 0;
  // Once the document is written whole: whether every part of it was
  // handed over, false when a value the twin cannot hold left it short.
  // Not called for a document that was not written whole.
  virtual void ended(bool whole) = 0;
};

// What an import stored: library records and inserted clipboard entries.
struct ImportResult {
  std::uint32_t groups = 0;
  std::uint32_t snippets = 0;
  std::uint32_t files = 0;
  std::uint32_t clipboard_items = 0;
};

// A backup document is one pretty-printed JSON object with every object's
// keys in byte order: "version" "3.0", "timestamp", "account_type",
// "config", "root_group" and the "groups", "snippets" and "files" of the
// current account's tree in walk order (shared copies never), plus
// "clipboardItems" and "clipboardConfig" when asked. Import reads and
// checks the whole document before it changes anything and then applies it
// in one atomic batch; restore reads it in one pass into one store
// transaction (the clipboard entries written as they are read, the library
// records once all are read), committed only once the whole document has
// read. Both run under the library lock, a bad document changes nothing,
// and both flush and rebuild the trigger list. A record of
// the document is stored only under a key of its own kind: a group,
// snippet or file whose key does not fit is refused with InvalidOperation
// "Backup <kind> key does not fit its kind: <key>".
class Backups {
 public:
  // (backup.cpp) Read only. Errors: Store, Serialization. An unreadable
  // clipboard history or clipboard setting is logged and left empty or at
  // its defaults.
  DbResult<std::string> backup_with_options(const BackupOptions& options);
  // The same document written to `path` as `write_backup_file` writes
  // one (tvl_db/backup_file.h: owner only, whole or not at all, the old
  // file kept on any error), in parts as it is made, so that the text is
  // never held whole: byte for byte the text `backup_with_options` gives.
  // Errors: those of both; only the file's are File, so a caller tells a
  // library that cannot be read from a disk that cannot take the document.
  DbResult<void> backup_to_file(const BackupOptions& options, const std::filesystem::path& path);
  // The same with every part written but the file not yet synced nor put
  // at `path`: the writer's `commit` does that, on any thread, for a caller
  // that has other work to do meanwhile.
  DbResult<BackupFileWriter> backup_to_unsynced_file(const BackupOptions& options,
                                                     const std::filesystem::path& path);
  // The same document handed to `part` in pieces of about a megabyte, in
  // order, as it is written, so that a reader (an upload) takes it while
  // the rest is made: byte for byte the text `backup_with_options` gives.
  // `part` takes each piece's bytes: it may swap the string for one of its
  // own (cleared before it is written to again), so that the pieces change
  // hands rather than being copied. A piece answered false stops the
  // document there. `expect`, when set,
  // is told before the first piece about how large the library's records
  // will make it, for a reader that keeps it whole to make room once.
  // Without it, the document is written on a thread of its own while the
  // calling one reads the library, and `part` and `twin` are called
  // there (in order, never at once), all before this returns. Errors: those
  // of `backup_with_options`; InvalidOperation "Backup stopped by its reader".
  // `twin`, when set, is handed the document's compact twin as it is
  // written (`DocumentTwin`), beside `part` and on its thread.
  DbResult<void> backup_in_parts(const BackupOptions& options, const std::function<bool(std::string&)>& part,
                                 const std::function<void(std::size_t)>& expect = {},
                                 DocumentTwin* twin = nullptr);
  // With the whole clipboard history and the settings as stored.
  DbResult<std::string> backup();
  // (backup_import.cpp) Brings a document into the current account.
  // Overwrite: empties the library and stores the records under their own
  // keys (shared-namespace records skipped), re-parenting the document's
  // root to the current one; the clipboard history is untouched. Merge:
  // keeps the library and adds every record under a new key, as new local
  // snippets (no gist link, not yet pushed), and adds clipboard entries that
  // are missing or newer by id. Errors: Serialization (not JSON, a record
  // that does not read), InvalidOperation "Unsupported backup version: …",
  // "Backup account type '…' does not match current '…'", "No snippet data
  // found in backup file", "Current root group not found", Store.
  DbResult<ImportResult> import_backup(std::string_view document, bool overwrite);
  // (restore.cpp) Replaces the library with the document's records under
  // their own keys; a document that carries "clipboardItems" also replaces
  // the clipboard history, and its "clipboardConfig" the history settings.
  // Neither the version, the account kind nor the settings are looked at.
  // A document that holds no library is refused, since restoring it would
  // only empty the library: one that is not an object, one with none of
  // "root_group", "groups", "snippets" and "files" (a null "root_group"
  // counts as none), and one where any of them is of another kind than
  // the writer gives it (the three lists arrays, "root_group" a record or
  // null). Errors: Serialization, InvalidOperation (misfit key, "Backup
  // document is not a JSON object", "Backup document holds no library
  // (none of root_group, groups, snippets, files)", "Backup member <name>
  // is not an array", "Backup member root_group is not a group"), Store.
  DbResult<void> restore(std::string_view document);
  // The same, letting the document go as soon as it is read, before the
  // write of the library commits; the store's map is grown for the write
  // first. Should the write still outgrow it, the restore fails (Store)
  // with nothing changed, where a document lent is read again.
  DbResult<void> restore(std::string&& document);
  // The same, read where the text lies: a document downloaded into the
  // reader's layout is not copied again to be read.
  DbResult<void> restore(tvl_models::json::PaddedText&& document);
  // The same, calling `before_commit` once the whole document has read and
  // just before the write commits, which waits for it, with what the write
  // makes of the library: when it fails, the restore fails with its error
  // and nothing changes. For work that must be done before the library is
  // replaced (a copy of the old one made safe) but need not delay the
  // reading, and for a caller that asks before a library is emptied.
  DbResult<void> restore(tvl_models::json::PaddedText&& document,
                         const std::function<DbResult<void>(const RestoreChange&)>& before_commit);
  // The same, the pages of a large document given back to the system as
  // its reading passes them, so that the text read is not held beside the
  // records made of it. Should the restore then need to read the whole
  // text again (a document this program does not write, read as a tree; a
  // write run again), it lets go of the document, asks `again` for a copy
  // and restores that instead, once its bytes are known to be exactly
  // those of the first (`again` must give the text the caller checked, or
  // fail); `before_commit` is called at most once in all. Errors: those
  // above; `again`'s; InvalidOperation "Backup document read again is not
  // the one first read; nothing was restored". Nothing changes on any.
  DbResult<void> restore(tvl_models::json::PaddedText&& document,
                         const std::function<DbResult<void>(const RestoreChange&)>& before_commit,
                         const std::function<DbResult<tvl_models::json::PaddedText>()>& again);
  // Empties the library and the personal cloud-sync state and leaves an
  // empty root group of the current account; everything else stays.
  DbResult<void> delete_all_data();

 protected:
  // Made only as a part of the handle; it holds no state of its own.
  Backups() = default;
  ~Backups() = default;
  Backups(const Backups&) = delete;
  Backups& operator=(const Backups&) = delete;
};

}  // namespace tvl_db
