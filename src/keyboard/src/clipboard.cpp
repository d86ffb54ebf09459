#include "tavrel_lib/keyboard/clipboard.h"

#include <algorithm>
#include <mutex>

#include "kept_clipboard.h"
#include "orvane_utils/log.h"
#include "tvl_html_text/html_text.h"

namespace tavrel_lib::keyboard::clipboard {
namespace {

constexpr std::string_view kClipboardTarget = "tavrel_lib::keyboard::clipboard";

}  // namespace

std::string wrap_html_document(std::string_view fragment) {
  std::string doc =
      R"(<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"></head><body>)";
  doc += fragment;
  doc += "</body></html>";
  return doc;
}

struct Clipboard::Primary {
  std::mutex mutex;
  pasteboard::Pasteboard* board = nullptr;
  // What the last write put on the clipboard, and its change count there.
  std::shared_ptr<const pasteboard::Contents> last;
  std::uint64_t last_count = 0;
  // PRIMARY's change count for the mirror on it; 0 when none is out.
  std::uint64_t mirror_count = 0;
  // What PRIMARY held before the first mirror, until it is given back.
  std::optional<ClipboardSnapshot> saved;
};

Clipboard::Clipboard(pasteboard::Pasteboard& board) : board_(board), primary_(std::make_unique<Primary>()) {}

Clipboard::~Clipboard() = default;

void Clipboard::set_primary(pasteboard::Pasteboard* primary) {
  std::lock_guard lock(primary_->mutex);
  primary_->board = primary;
}

bool Clipboard::write(const pasteboard::Contents& contents, std::string_view failure) {
  return write_as(contents, true, failure);
}

// A copy the user asked for is theirs from now on: it is what the
// clipboard must hold after the program's end.
bool Clipboard::copy_text(std::string_view text) {
  if (!write_as(pasteboard::Contents{.text = std::string(text)}, false, "Failed to set text: ")) return false;
  keep({.text = std::string(text), .content = content::Text{std::string(text)}});
  return true;
}

bool Clipboard::copy_files(const std::vector<std::string>& paths) {
  if (!write_as(pasteboard::Contents{.files = paths}, false, "Failed to set file list: ")) return false;
  keep({.content = content::FileList{paths}});
  return true;
}

void Clipboard::set_keeper(KeptClipboard* keeper) { keeper_.store(keeper); }

void Clipboard::keep(const ClipboardSnapshot& snapshot) {
  auto* keeper = keeper_.load();
  if (keeper == nullptr) return;
  // A paste of ours still there: the user had nothing to give back.
  if (last_is_paste_.load() && holds_last_write()) return;
  keeper->keep(snapshot, [this] {
    const auto names = board_.targets();
    return names && std::ranges::find(*names, pasteboard::kPasswordHintTarget) != names->end();
  });
}

void Clipboard::forget_kept() {
  if (auto* keeper = keeper_.load()) keeper->forget();
}

bool Clipboard::bring_back_kept() {
  auto* keeper = keeper_.load();
  if (keeper == nullptr) return false;
  auto kept = keeper->take_earlier();
  if (!kept) return false;
  const auto names = board_.targets();
  // A clipboard out of reach now may be reached at a later start.
  if (!names) return false;
  if (!names->empty()) {
    keeper->forget();
    orvane_utils::log::debug(kClipboardTarget,
                             "[Clipboard] The clipboard kept by an earlier run was left: it holds another copy now");
    return false;
  }
  restore_snapshot(*kept);
  if (!holds_last_write()) return false;
  orvane_utils::log::info(kClipboardTarget, "[Clipboard] The clipboard kept by an earlier run is back");
  hand_to_manager();
  return true;
}

void Clipboard::let_go_of_kept() {
  hand_to_manager();
  auto* keeper = keeper_.load();
  if (keeper != nullptr && !holds_last_write()) keeper->forget();
}

bool Clipboard::hand_to_manager() {
  // The pasteboard checks the count on the thread its writes run on: a
  // paste written meanwhile is never the one handed over.
  const auto users = users_write_.load();
  if (users == 0 || !board_.hand_to_manager(users)) return false;
  orvane_utils::log::debug(kClipboardTarget, "[Clipboard] The clipboard manager holds the user's content now");
  return true;
}

namespace {
// Set while this thread puts a snapshot back: what it writes is no paste.
thread_local bool t_restoring = false;
}  // namespace

bool Clipboard::write_as(pasteboard::Contents contents, bool transient, std::string_view failure) {
  auto kept = std::make_shared<const pasteboard::Contents>(transient ? pasteboard::as_transient(std::move(contents))
                                                                     : std::move(contents));
  // Over a paste of ours (the user's content put back, the next part of a
  // snippet), a program that read the paste once may read it again for
  // that paste, and must get the paste. Not over one a restore left in
  // place, the user having had nothing copied: that paste was over, as one
  // put back is, and the next output's paste went over it a second later;
  // a program reading without a time stamp was served the first snippet
  // again for its read of the second, and the paste counted as not taken
  // held the keys typed on for two seconds.
  const bool left_over = paste_left_over_.exchange(false);
  const bool over_paste = last_is_paste_.load() && !left_over;
  auto written = over_paste ? board_.write_over_paste(*kept) : board_.write(*kept);
  if (!written) {
    orvane_utils::log::error(kClipboardTarget, "[Clipboard] {}{}", failure, written.error().message);
    return false;
  }
  last_write_.store(*written);
  last_is_paste_.store(transient && !t_restoring);
  if (t_restoring || !transient) users_write_.store(*written);
  std::lock_guard lock(primary_->mutex);
  primary_->last = std::move(kept);
  primary_->last_count = *written;
  return true;
}

std::optional<std::uint64_t> Clipboard::times_taken() {
  auto times = board_.times_taken();
  std::lock_guard lock(primary_->mutex);
  auto* primary = primary_->board;
  if (primary == nullptr || primary_->mirror_count == 0 || primary->change_count() != primary_->mirror_count) {
    return times;
  }
  const auto on_primary = primary->times_taken();
  if (!times && !on_primary) return std::nullopt;
  return times.value_or(0) + on_primary.value_or(0);
}

std::optional<std::vector<pasteboard::Taker>> Clipboard::takers() {
  auto takers = board_.takers();
  std::lock_guard lock(primary_->mutex);
  auto* primary = primary_->board;
  if (primary == nullptr || primary_->mirror_count == 0 || primary->change_count() != primary_->mirror_count) {
    return takers;
  }
  auto on_primary = primary->takers();
  if (!on_primary) return takers;
  if (!takers) return on_primary;
  // A program that read both is one program: its reads add up.
  for (const auto& taker : *on_primary) {
    auto same = std::ranges::find(*takers, taker.window, &pasteboard::Taker::window);
    if (same == takers->end()) {
      takers->push_back(taker);
      continue;
    }
    same->times += taker.times;
    same->first = std::min(same->first, taker.first);
    same->last = std::max(same->last, taker.last);
    same->asked = std::max(same->asked, taker.asked);
  }
  return takers;
}

bool Clipboard::mirror_to_primary() {
  std::lock_guard lock(primary_->mutex);
  auto* primary = primary_->board;
  if (primary == nullptr) {
    orvane_utils::log::warn(kClipboardTarget, "[Clipboard] No PRIMARY selection to paste through");
    return false;
  }
  // What the paste is to insert: this helper's last write, or what the
  // user copied (a paste of the clipboard as it is).
  std::shared_ptr<const pasteboard::Contents> pasted = primary_->last;
  if (!pasted || board_.change_count() != primary_->last_count) {
    auto read = board_.read(pasteboard::kText | pasteboard::kHtml | pasteboard::kFiles);
    if (!read || *read == pasteboard::Contents{}) {
      orvane_utils::log::warn(kClipboardTarget, "[Clipboard] Nothing on the clipboard to put on PRIMARY");
      return false;
    }
    pasted = std::make_shared<const pasteboard::Contents>(pasteboard::as_transient(std::move(*read)));
  }
  // Read before the first mirror only: later, PRIMARY holds a mirror.
  const bool first = !primary_->saved;
  if (first) {
    Clipboard reader(*primary);
    primary_->saved = reader.save_snapshot();
  }
  auto written = primary->write(*pasted);
  if (!written) {
    orvane_utils::log::error(kClipboardTarget, "[Clipboard] Failed to set PRIMARY: {}", written.error().message);
    if (first) primary_->saved.reset();
    return false;
  }
  primary_->mirror_count = *written;
  return true;
}

void Clipboard::give_primary_back() {
  std::lock_guard lock(primary_->mutex);
  if (!primary_->saved) return;
  auto saved = std::exchange(primary_->saved, std::nullopt);
  auto* primary = primary_->board;
  const bool ours =
      primary != nullptr && primary_->mirror_count != 0 && primary->change_count() == primary_->mirror_count;
  primary_->mirror_count = 0;
  if (!ours) {
    orvane_utils::log::debug(kClipboardTarget, "[Clipboard] PRIMARY changed since the paste, not restored");
    return;
  }
  Clipboard writer(*primary);
  if (std::holds_alternative<content::Empty>(saved->content)) {
    // Nothing was selected: nothing is again, rather than the snippet.
    (void)writer.write(pasteboard::Contents{}, "Failed to empty PRIMARY: ");
  } else {
    writer.restore_snapshot(*saved);
  }
  orvane_utils::log::debug(kClipboardTarget, "[Clipboard] PRIMARY restored");
}

bool Clipboard::holds_last_write() {
  const auto last = last_write_.load();
  return last != 0 && board_.change_count() == last;
}

bool Clipboard::echoes_last_write() {
  std::shared_ptr<const pasteboard::Contents> last;
  {
    std::lock_guard lock(primary_->mutex);
    last = primary_->last;
  }
  if (!last || !last->text || !last_is_paste_.load() || holds_last_write()) return false;
  const auto now = board_.read(pasteboard::kText);
  return now && now->text == last->text;
}

ClipboardSnapshot Clipboard::save_snapshot() {
  // One exchange: taken as an expansion begins, while the user's keys wait.
  // Images count last, and only where there is neither a file list nor
  // HTML: decoding one costs more than the others.
  auto read = board_.read(pasteboard::kText | pasteboard::kFiles | pasteboard::kHtml | pasteboard::kImageAlone);
  if (!read) {
    orvane_utils::log::error(kClipboardTarget, "[Clipboard] Failed to create clipboard: {}", read.error().message);
    return {};
  }
  ClipboardSnapshot snapshot;
  snapshot.text = read->text;
  if (!read->files.empty()) {
    snapshot.content = content::FileList{read->files};
    return snapshot;
  }
  if (read->html) {
    std::optional<std::string> plain;
    if (read->text && !read->text->empty()) {
      plain = read->text;
    } else if (auto rendered = tvl_html_text::html_to_plain_text(*read->html); !rendered.empty()) {
      plain = std::move(rendered);
    }
    snapshot.content = content::Html{*read->html, std::move(plain)};
    return snapshot;
  }
  if (read->image) {
    snapshot.content = content::Image{std::move(*read->image)};
    return snapshot;
  }
  if (read->text) snapshot.content = content::Text{*read->text};
  return snapshot;
}

void Clipboard::restore_snapshot(const ClipboardSnapshot& snapshot) {
  struct Visitor {
    Clipboard& self;
    void operator()(const content::FileList& files) const {
      self.set_file_list(files.paths);
      orvane_utils::log::debug(kClipboardTarget, "[Clipboard] File list restored");
    }
    void operator()(const content::Html& html) const {
      if (self.write(pasteboard::Contents{.text = html.plain, .html = html.html}, "Failed to restore HTML: ")) {
        orvane_utils::log::debug(kClipboardTarget, "[Clipboard] HTML restored");
      }
    }
    void operator()(const content::Image& image) const {
      self.set_image(image.image);
      orvane_utils::log::debug(kClipboardTarget, "[Clipboard] Image restored");
    }
    void operator()(const content::Text& text) const {
      self.set_text(text.text);
      orvane_utils::log::debug(kClipboardTarget, "[Clipboard] Text restored");
    }
    void operator()(const content::Empty&) const {
      if (self.last_is_paste_.load() && self.holds_last_write()) self.paste_left_over_.store(true);
      orvane_utils::log::debug(kClipboardTarget, "[Clipboard] No clipboard snapshot to restore");
    }
  };
  t_restoring = true;
  std::visit(Visitor{*this}, snapshot.content);
  t_restoring = false;
  give_primary_back();
}

std::optional<std::string> Clipboard::get_text() {
  auto read = board_.read(pasteboard::kText);
  if (!read) {
    orvane_utils::log::error(kClipboardTarget, "[Clipboard] Failed to create clipboard: {}", read.error().message);
    return std::nullopt;
  }
  if (!read->text)
    orvane_utils::log::debug(kClipboardTarget, "[Clipboard] Failed to get text: {}",
                             "no text on the clipboard");
  return read->text;
}

bool Clipboard::set_text(std::string_view text) {
  return write(pasteboard::Contents{.text = std::string(text)}, "Failed to set text: ");
}

bool Clipboard::set_file_list(const std::vector<std::string>& paths) {
  return write(pasteboard::Contents{.files = paths}, "Failed to set file list: ");
}

std::optional<std::vector<std::string>> Clipboard::get_file_paths() {
  auto read = board_.read(pasteboard::kFiles);
  if (!read || read->files.empty()) {
    orvane_utils::log::debug(kClipboardTarget, "[Clipboard] get_file_paths: {}",
                             read ? std::string("no files on the clipboard") : read.error().message);
    return std::nullopt;
  }
  std::vector<std::string> paths;
  for (auto& path : read->files) {
    if (!path.empty()) paths.push_back(std::move(path));
  }
  if (paths.empty()) return std::nullopt;
  return paths;
}

bool Clipboard::set_html_fragment(std::string_view fragment) {
  std::string plain = tvl_html_text::html_to_plain_text(fragment);
  if (write(pasteboard::Contents{.text = plain, .html = wrap_html_document(fragment)},
            "Failed to set HTML fragment: ")) {
    return true;
  }
  return write(pasteboard::Contents{.text = std::move(plain)}, "Failed to set plain fallback: ");
}

void Clipboard::set_image(ClipboardImage image) {
  write(pasteboard::Contents{.image = std::move(image)}, "Failed to set image: ");
}

}  // namespace tavrel_lib::keyboard::clipboard
