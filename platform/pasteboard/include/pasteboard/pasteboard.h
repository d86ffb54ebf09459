#pragma once

// The system clipboard port: read and write plain text, HTML, a file list
// and an image, and tell whether the clipboard still holds what this
// program wrote last.
//
// A `Pasteboard` is safe from any thread; each call is one exchange with
// the clipboard. Every write replaces the whole previous content; the kinds
// of one write are offered together, as alternatives of one content.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pasteboard {

// An image as the clipboard exchanges it: RGBA, 8 bits per channel, rows
// top to bottom without padding (`rgba.size() == width * height * 4`).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Image&, const Image&) = default;
};

// A form offered beside the usual kinds, under a name of its own (an X
// target such as "x-kde-passwordManagerHint"), with its bytes as they are.
struct ExtraTarget {
  std::string name;
  std::string data;
  friend bool operator==(const ExtraTarget&, const ExtraTarget&) = default;
};

// One clipboard content; any kind may be absent. `files` are absolute
// paths (an empty list means no file list). `extra` is offered only by a
// write; `read` never fills it (`read_target` reads such a form).
struct Contents {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::vector<std::string> files;
  std::optional<Image> image;
  std::optional<ExtraTarget> extra;
  friend bool operator==(const Contents&, const Contents&) = default;
};

// The form this program's own writes offer when clipboard history must
// not record them: short-lived writes (a paste through the clipboard, the
// user's content put back after it) and a content entered in the history
// already (a capture copied straight to the clipboard). Clipboard history
// skips contents that offer it.
inline constexpr std::string_view kTransientTarget = "application/x-tavrel-transient";
// The form password managers offer, with the bytes "secret", on a copied
// password: clipboard history never keeps such a content.
inline constexpr std::string_view kPasswordHintTarget = "x-kde-passwordManagerHint";

// Which kinds `read` asks for; or-ed together. `kImageAlone` asks for the
// image only where the content has neither a file list nor HTML of those
// `kinds` asks for: a reader that prefers those forms learns in the same
// exchange whether it needs the picture, and decodes none it would drop.
enum Kind : unsigned { kText = 1, kHtml = 2, kFiles = 4, kImage = 8, kAll = 15, kImageAlone = 16 };

// One program's reads of this program's last write: the window it asked
// from (an X window), how many times it asked for the content itself, and
// when it did first and last; and when it last asked anything of it, the
// list of its forms included, once it had read it.
struct Taker {
  std::uint64_t window = 0;
  std::uint64_t times = 0;
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point last;
  std::chrono::steady_clock::time_point asked;
  friend bool operator==(const Taker&, const Taker&) = default;
};

struct PasteboardError {
  std::string message;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // The kinds of `kinds` that the clipboard holds now; a kind it does not
  // hold is absent (no error). Fails when the clipboard cannot be reached.
  virtual std::expected<Contents, PasteboardError> read(unsigned kinds) = 0;

  // Replaces the clipboard's content with `contents` and returns the change
  // count of this write. Fails when nothing was written (an image that
  // cannot be encoded, an unreachable display).
  virtual std::expected<std::uint64_t, PasteboardError> write(const Contents& contents) = 0;
  // The same, for a write that puts the user's content back over a paste
  // of this program's: a program that read the paste once may read it
  // again for that paste, late (a freshly started browser's page, after
  // the browser); a back end that can tell such a read serves it the
  // paste still, for a moment, and everyone else this content. Default:
  // `write`.
  virtual std::expected<std::uint64_t, PasteboardError> write_over_paste(const Contents& contents) {
    return write(contents);
  }

  // Grows with every change of the clipboard, by this program or another
  // (as far as the back end can see it): equal to what `write` returned
  // exactly while that write is still the clipboard's content.
  virtual std::uint64_t change_count() = 0;

  // The names of the forms the clipboard's content is offered in (X
  // targets such as "UTF8_STRING" or "image/png"); empty when the clipboard
  // holds nothing. Fails when the clipboard cannot be reached.
  virtual std::expected<std::vector<std::string>, PasteboardError> targets() = 0;

  // The content in the form named `target`, its bytes as they are; nothing
  // when it is not offered in that form.
  virtual std::expected<std::optional<std::string>, PasteboardError> read_target(std::string_view target) = 0;

  // How many times another program took this program's last write, while
  // it is still the clipboard's content; nothing when the back end cannot
  // tell (or the content is not this program's).
  virtual std::optional<std::uint64_t> times_taken() { return std::nullopt; }
  // The same, told apart by who took it, in the order of their first read:
  // one program may read a content more than once for one paste (a browser
  // reads it as the shortcut comes in, and its page again when it gets to
  // the key). Nothing when the back end cannot tell.
  virtual std::optional<std::vector<Taker>> takers() { return std::nullopt; }

  // Hands the content of the write that returned `count` over to the
  // desktop's clipboard manager, where one runs: the manager copies every
  // form and owns the clipboard from then on, so that the content outlives
  // this program. True once the manager said it has it; false without a
  // manager, when that write is no longer the clipboard's content, while
  // a late read of a paste it replaced may still come, or when the manager
  // does not answer. Default: false (no manager to hand to).
  virtual bool hand_to_manager(std::uint64_t count) {
    (void)count;
    return false;
  }
  // Whether a clipboard manager runs now, as far as the back end has seen
  // (no exchange with it): one to hand over to. Default: false.
  virtual bool hands_over() { return false; }
};

enum class Backend { Headless, X11 };

struct PasteboardOptions {
  Backend backend = Backend::X11;
  std::string display;  // X display name; empty: $DISPLAY
  // The X selection served and read; empty: "CLIPBOARD". "PRIMARY" is the
  // text the user selected last, anywhere on the desktop.
  std::string selection;
};

// Builds the pasteboard of the chosen back end and logs the choice. Never
// fails: an X11 pasteboard without a display fails in its calls instead.
std::unique_ptr<Pasteboard> create_pasteboard(const PasteboardOptions& options);

// The `file://` URI of an absolute path, with every byte outside the
// unreserved set and "/" percent-encoded; and back (nothing for anything but
// a `file://` URI with an empty or "localhost" host).
std::string file_uri(std::string_view path);
std::optional<std::string> path_from_file_uri(std::string_view uri);

// The kinds of `kinds` of `contents`, the others absent (and no extra form).
Contents only_kinds(const Contents& contents, unsigned kinds);

// The names of the forms a content is offered in, as the X11 back end
// offers it (without its "TARGETS" and "TIMESTAMP").
std::vector<std::string> offered_targets(const Contents& contents);

// `contents` offered with the transient form too.
Contents as_transient(Contents contents);

// PNG encoding and decoding of clipboard images.
std::expected<std::string, PasteboardError> encode_png(const Image& image);
std::expected<Image, PasteboardError> decode_png(std::string_view png);

}  // namespace pasteboard
