#include "tvl_models/trigger_entry.h"

#include <algorithm>
#include <array>
#include <span>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "huge_pages.h"

namespace tvl_models {
namespace {

std::optional<std::string> owned_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

std::shared_ptr<const TriggerContext> TriggerContext::of(const Group& group,
                                                         const std::vector<std::string>& settings_trigger_keys,
                                                         bool settings_enable_need_trigger_key) {
  auto context = std::make_shared<TriggerContext>();
  context->group_key = group.key;
  context->prefix = group.prefix;
  context->expand_in = group.expand_in;
  context->expand_when = group.expand_when;
  context->effective_enable_trigger_key = group.enable_need_trigger_key.value_or(settings_enable_need_trigger_key);
  context->effective_trigger_keys = group.trigger_keys.value_or(settings_trigger_keys);
  if (context->effective_enable_trigger_key && context->effective_trigger_keys.empty()) {
    context->effective_trigger_keys = settings_trigger_keys;
  }
  return context;
}

// One allocation: this head, then a place for each context, which holds
// it once made. What an entry's context points to is its place, never read
// as a context: a set of a run of a large table is made for every start on
// it and mostly never read, and its contexts' room then never taken. A
// place names this head, so that a context lent to an entry, which holds
// nothing, finds its set.
struct DeferredTriggerContexts::State {
  std::size_t count = 0;
  Make make;
  std::mutex mutex;
  std::atomic<std::size_t> made_count{0};
  // The set this is of, for the copies of lent contexts.
  std::weak_ptr<const DeferredTriggerContexts> set;

  struct Place {
    std::atomic<const TriggerContext*> made{nullptr};
    State* state = nullptr;
  };
  // A place stands for its context in the entries' pointers: aligned as one.
  static_assert(alignof(Place) <= alignof(std::max_align_t) && alignof(Place) % alignof(TriggerContext) == 0);
  static std::size_t places_at() { return (sizeof(State) + alignof(Place) - 1) / alignof(Place) * alignof(Place); }
  Place* places() { return reinterpret_cast<Place*>(reinterpret_cast<std::byte*>(this) + places_at()); }
  static Place* place_of(const std::shared_ptr<const TriggerContext>& context) {
    return reinterpret_cast<Place*>(const_cast<TriggerContext*>(context.get()));
  }

  static void free(State* state) noexcept {
    for (std::size_t i = 0; i < state->count; ++i) {
      delete state->places()[i].made.load(std::memory_order_relaxed);
      state->places()[i].~Place();
    }
    state->~State();
    ::operator delete(state);
  }
};

// What lets a set go; a context of a set is known by it.
struct DeferredTriggerContexts::Let {
  const DeferredTriggerContexts* set = nullptr;
  void operator()(const DeferredTriggerContexts* going) const noexcept { delete going; }
};

DeferredTriggerContexts::DeferredTriggerContexts(std::unique_ptr<State, void (*)(State*)> state)
    : state_(std::move(state)) {}

DeferredTriggerContexts::~DeferredTriggerContexts() = default;

std::shared_ptr<const DeferredTriggerContexts> DeferredTriggerContexts::of(std::size_t count, Make make) {
  void* memory = ::operator new(State::places_at() + sizeof(State::Place) * count);
  std::unique_ptr<State, void (*)(State*)> state(new (memory) State{.count = 0, .make = std::move(make)},
                                                 &State::free);
  State* const head = state.get();
  for (std::size_t i = 0; i < count; ++i) new (state->places() + i) State::Place{.state = head};
  state->count = count;
  auto* set = new DeferredTriggerContexts(std::move(state));
  std::shared_ptr<const DeferredTriggerContexts> held(set, Let{set});
  head->set = held;
  return held;
}

std::shared_ptr<const TriggerContext> DeferredTriggerContexts::at(
    const std::shared_ptr<const DeferredTriggerContexts>& set, std::size_t i) {
  // A token for the place, not a context: `made` reads it.
  return {set, reinterpret_cast<const TriggerContext*>(set->state_->places() + i)};
}

std::shared_ptr<const TriggerContext> DeferredTriggerContexts::lent(
    const std::shared_ptr<const DeferredTriggerContexts>& set, std::size_t i) {
  return {std::shared_ptr<const void>(), reinterpret_cast<const TriggerContext*>(set->state_->places() + i)};
}

std::shared_ptr<const TriggerContext> DeferredTriggerContexts::held(
    const std::shared_ptr<const TriggerContext>& lent) noexcept {
  // The set is held by whoever lent the context, so it is there to hold.
  return {State::place_of(lent)->state->set.lock(), lent.get()};
}

const TriggerContext* DeferredTriggerContexts::made(const std::shared_ptr<const TriggerContext>& context) {
  if (!context) return nullptr;
  // Lent contexts hold nothing, held ones the set they are of.
  if (context.use_count() != 0) {
    const Let* let = std::get_deleter<Let>(context);
    if (let == nullptr || let->set == nullptr) return nullptr;
  }
  State::Place* const place = State::place_of(context);
  State& state = *place->state;
  if (const TriggerContext* made = place->made.load(std::memory_order_acquire)) return made;
  std::lock_guard lock(state.mutex);
  if (const TriggerContext* made = place->made.load(std::memory_order_relaxed)) return made;
  auto made = std::make_unique<TriggerContext>();
  state.make(static_cast<std::size_t>(place - state.places()), *made);
  state.made_count.fetch_add(1, std::memory_order_relaxed);
  place->made.store(made.get(), std::memory_order_release);
  return made.release();
}

std::size_t DeferredTriggerContexts::made_count() const { return state_->made_count.load(std::memory_order_relaxed); }

bool operator==(const TriggerTexts& a, const TriggerTexts& b) { return std::ranges::equal(a, b); }

bool operator==(const TriggerTexts& a, const std::vector<std::string>& b) { return std::ranges::equal(a, b); }

namespace {

// The start of an images room's allocation: how many hold it (each run
// read into it, and the room while it lives).
struct RoomHead {
  std::atomic<std::size_t> holders{1};
};

std::size_t rounded_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The least room asked to lie on huge pages: two of them.
constexpr std::size_t kHugeRoom = 2 * detail::kHugePage;

void let_go_room(RoomHead* room) noexcept {
  if (room->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  room->~RoomHead();
  ::operator delete(room);
}

}  // namespace

// Where blocks read from images lie, one after another after this head,
// which counts them; the last one let go gives back the pages that are
// wholly theirs and lets go of its room.
struct TriggerEntry::Images {
  std::atomic<std::size_t> blocks{0};
  RoomHead* room = nullptr;
  std::size_t size = 0;  // this head and its images

  static void let_go(Images* images) noexcept {
    RoomHead* const room = images->room;
    const auto begin = reinterpret_cast<std::uintptr_t>(images);
    const std::uintptr_t end = begin + images->size;
    images->~Images();
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = rounded_up(begin, page);
    const std::uintptr_t last = end / page * page;
    // The pages shared with the places beside it go with the room.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    let_go_room(room);
  }
};

// The block: this head, then where each text ends (the fixed texts, then
// the aliases), then the characters of every text one after another. The
// ends are 16-bit numbers where the characters take no more than they
// reach, as nearly every entry's do, else 32-bit ones. The entries holding
// it count themselves in `refs`; the last one frees it, or of a block among
// images, lets go of its share of them. A block among images may hold no
// snippet key of its own but name the block before it that holds it, which
// it then counts among its holders.
struct TriggerEntry::Block {
  std::atomic<std::uint32_t> refs{1};
  // Of a block among images, how far before it their head lies; 0 for a
  // block of its own.
  std::uint32_t images_before = 0;
  std::uint32_t texts = 0;
  std::uint8_t present = 0;
  // With `kKeyBefore`, how far before this one the block holding the key
  // lies, in 4-byte steps, its lowest byte first.
  std::array<std::uint8_t, 3> key_before{};

  bool narrow() const { return (present & kNarrow) != 0; }
  std::size_t width() const { return narrow() ? sizeof(std::uint16_t) : sizeof(std::uint32_t); }
  std::byte* ends() { return reinterpret_cast<std::byte*>(this) + sizeof(Block); }
  const std::byte* ends() const { return reinterpret_cast<const std::byte*>(this) + sizeof(Block); }
  std::uint32_t end(std::uint32_t i) const {
    if (narrow()) return reinterpret_cast<const std::uint16_t*>(ends())[i];
    return reinterpret_cast<const std::uint32_t*>(ends())[i];
  }
  const char* chars() const { return reinterpret_cast<const char*>(ends() + width() * texts); }
  std::string_view slot(std::uint32_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : end(i - 1);
    return {chars() + begin, end(i) - begin};
  }
  Block* key_holder() const {
    const std::uint32_t steps = key_before[0] | (key_before[1] << 8) | (key_before[2] << 16);
    return reinterpret_cast<Block*>(const_cast<std::byte*>(reinterpret_cast<const std::byte*>(this)) - 4 * std::size_t{steps});
  }

  static void release(Block* block) noexcept {
    // A borrowed image counts no holders.
    if (block == nullptr || (reinterpret_cast<std::uintptr_t>(block) & kBorrowedTag) != 0) return;
    if (block->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::uint32_t before = block->images_before;
    // Let go of after this block's share of the images: it holds one of
    // its own among them, which keeps them until then.
    Block* const holder = (block->present & kKeyBefore) != 0 ? block->key_holder() : nullptr;
    block->~Block();
    if (before != 0) {
      auto* images = reinterpret_cast<Images*>(reinterpret_cast<std::byte*>(block) - before);
      if (images->blocks.fetch_sub(1, std::memory_order_acq_rel) == 1) Images::let_go(images);
      release(holder);
      return;
    }
    // Unsized: not every compiler that builds this offers sized deallocation.
    ::operator delete(block);
  }
};

namespace {

constexpr std::size_t kImageTextsAt = 0;
constexpr std::size_t kImagePresentAt = 4;
constexpr std::size_t kImageKeyBeforeAt = 5;
constexpr std::size_t kImageSizeAt = 8;

std::uint32_t u32_at(const std::byte* at) {
  std::uint32_t n = 0;
  std::memcpy(&n, at, sizeof n);
  return n;
}

std::uint16_t u16_at(const std::byte* at) {
  std::uint16_t n = 0;
  std::memcpy(&n, at, sizeof n);
  return n;
}

std::uint32_t key_steps_of(const std::array<std::uint8_t, 3>& b) {
  return b[0] | (b[1] << 8) | (b[2] << 16);
}

}  // namespace

// A block's texts as its head says, whether the head is a block's of its
// own or an image's that an entry borrows: both are `sizeof(Block)` bytes
// followed by the same ends and characters, an image's laid out as
// `ImagesWriter` writes it and read byte by byte.
struct TriggerEntry::Shape {
  const std::byte* head = nullptr;
  std::uint32_t texts = 0;
  std::uint8_t present = 0;
  std::uint32_t key_steps = 0;
  bool image = false;

  static Shape of_block(const Block* block) {
    return {reinterpret_cast<const std::byte*>(block), block->texts, block->present, key_steps_of(block->key_before),
            false};
  }
  static Shape of_image(const std::byte* image) {
    std::array<std::uint8_t, 3> key_before{};
    for (std::size_t i = 0; i < 3; ++i) key_before[i] = static_cast<std::uint8_t>(image[kImageKeyBeforeAt + i]);
    return {image, u32_at(image + kImageTextsAt), static_cast<std::uint8_t>(image[kImagePresentAt]),
            key_steps_of(key_before), true};
  }
  bool narrow() const { return (present & kNarrow) != 0; }
  std::size_t width() const { return narrow() ? sizeof(std::uint16_t) : sizeof(std::uint32_t); }
  const std::byte* ends() const { return head + sizeof(Block); }
  std::uint32_t end(std::uint32_t i) const {
    return narrow() ? u16_at(ends() + sizeof(std::uint16_t) * i) : u32_at(ends() + sizeof(std::uint32_t) * i);
  }
  const char* chars() const { return reinterpret_cast<const char*>(ends() + width() * texts); }
  std::string_view slot(std::uint32_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : end(i - 1);
    return {chars() + begin, end(i) - begin};
  }
  // The head of the block or image holding the snippet's key (`kKeyBefore`).
  Shape key_holder() const {
    const std::byte* at = head - 4 * std::size_t{key_steps};
    return image ? of_image(at) : of_block(reinterpret_cast<const Block*>(at));
  }
};

TriggerEntry::Shape TriggerEntry::shape() const {
  const auto at = reinterpret_cast<std::uintptr_t>(block_);
  if ((at & kBorrowedTag) != 0) return Shape::of_image(reinterpret_cast<const std::byte*>(at & ~kBorrowedTag));
  return Shape::of_block(block_);
}

// The texts of a block as pieces (the abbreviation's prefix may come in
// two), with its flags but the width of its ends, which the size decides:
// laid out after a head, in a block of its own or in an image.
struct TriggerEntry::Layout {
  std::array<std::array<std::string_view, 2>, kFixedTexts> fixed{};
  std::span<const std::string> alias_strings;
  std::span<const std::string_view> alias_views;
  TriggerTexts alias_texts;
  std::uint8_t present = 0;

  struct Size {
    std::uint32_t texts = 0;
    std::uint32_t chars = 0;
    bool narrow = false;
    std::size_t bytes = 0;  // with the head
  };
  // Throws std::length_error when the texts together exceed 4 GiB.
  Size size() const {
    const std::size_t aliases = alias_strings.size() + alias_views.size() + alias_texts.size();
    if (aliases > std::numeric_limits<std::uint32_t>::max() - kFixedTexts) {
      throw std::length_error("trigger entry: too many texts");
    }
    std::size_t chars = 0;
    for (const auto& pieces : fixed) chars += pieces[0].size() + pieces[1].size();
    for (const auto& t : alias_strings) chars += t.size();
    for (const auto t : alias_views) chars += t.size();
    for (const auto t : alias_texts) chars += t.size();
    if (chars > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("trigger entry: texts too long");
    Size size{.texts = static_cast<std::uint32_t>(kFixedTexts + aliases),
              .chars = static_cast<std::uint32_t>(chars),
              .narrow = chars <= std::numeric_limits<std::uint16_t>::max()};
    size.bytes = sizeof(Block) + (size.narrow ? sizeof(std::uint16_t) : sizeof(std::uint32_t)) * size.texts + chars;
    return size;
  }
  // Writes the ends and characters at `ends`, right after the head.
  void write(const Size& size, std::byte* ends) const {
    const std::size_t width = size.narrow ? sizeof(std::uint16_t) : sizeof(std::uint32_t);
    char* const out = reinterpret_cast<char*>(ends + width * size.texts);
    std::uint32_t at = 0;
    std::uint32_t text = 0;
    const auto put = [&](std::string_view t) {
      if (!t.empty()) std::memcpy(out + at, t.data(), t.size());
      at += static_cast<std::uint32_t>(t.size());
    };
    const auto ended = [&] {
      if (size.narrow) {
        const auto end = static_cast<std::uint16_t>(at);
        std::memcpy(ends + width * text, &end, sizeof end);
      } else {
        std::memcpy(ends + width * text, &at, sizeof at);
      }
      ++text;
    };
    for (const auto& pieces : fixed) {
      put(pieces[0]);
      put(pieces[1]);
      ended();
    }
    const auto alias = [&](std::string_view t) {
      put(t);
      ended();
    };
    for (const auto& t : alias_strings) alias(t);
    for (const auto t : alias_views) alias(t);
    for (const auto t : alias_texts) alias(t);
  }
};

// The texts an entry is made of, as views; the abbreviation with its prefix
// in two pieces, so the build need not join them first.
struct TriggerEntry::Parts {
  TriggerFileTexts file;  // its scope aside
  std::array<std::string_view, 2> abbr_prefix;
  std::string_view snippet_title;
};

namespace {

// Where an abbreviation with its prefix, given in two pieces, ends with the
// abbreviation `abbr`, as every entry the library makes does: the rest
// before it, which a block holds alone in the abbreviation's prefix's
// place.
std::optional<std::string_view> before_abbr(const std::array<std::string_view, 2>& abbr_prefix, std::string_view abbr) {
  const auto& [first, second] = abbr_prefix;
  if (second == abbr) return first;
  if (second.empty() && first.ends_with(abbr)) return first.substr(0, first.size() - abbr.size());
  return std::nullopt;
}

}  // namespace

TriggerEntry::TriggerEntry(const Parts& parts, std::shared_ptr<const TriggerContext> shared)
    : context(std::move(shared)) {
  const TriggerFileTexts& file = parts.file;
  Layout layout;
  layout.fixed[kKey] = {file.key};
  layout.fixed[kSuperKey] = {file.super_key};
  layout.fixed[kFilename] = {file.filename};
  layout.fixed[kEnv] = {file.env};
  layout.fixed[kAbbr] = {file.abbr};
  layout.fixed[kAbbrMatch] = {file.abbr_match.value_or(std::string_view())};
  layout.fixed[kHotkey] = {file.hotkey.value_or(std::string_view())};
  layout.fixed[kSnippetTitle] = {parts.snippet_title};
  if (const auto before = before_abbr(parts.abbr_prefix, file.abbr)) {
    layout.fixed[kAbbrPrefix] = {*before};
    layout.present |= kAbbrJoined;
  } else {
    layout.fixed[kAbbrPrefix] = parts.abbr_prefix;
  }
  layout.present |= static_cast<std::uint8_t>((file.abbr_match ? kHasAbbrMatch : 0) | (file.hotkey ? kHasHotkey : 0));
  layout.alias_strings = file.voice_alias_strings;
  layout.alias_views = file.voice_alias;
  const Layout::Size size = layout.size();

  static_assert(alignof(Block) <= alignof(std::uint32_t) && sizeof(Block) % alignof(std::uint32_t) == 0);
  // Raw storage for a head followed by its arrays: RAII through the entries
  // that count themselves in it, freed by Block::release.
  void* memory = ::operator new(size.bytes);
  block_ = new (memory) Block{};
  block_->texts = size.texts;
  block_->present = static_cast<std::uint8_t>(layout.present | (size.narrow ? kNarrow : 0));
  layout.write(size, block_->ends());
}

TriggerEntry::TriggerEntry(const TriggerEntryFields& fields, std::shared_ptr<const TriggerContext> shared)
    : TriggerEntry(Parts{.file = TriggerFileTexts::of(fields),
                         .abbr_prefix = {fields.abbr_prefix, {}},
                         .snippet_title = fields.snippet_title},
                   std::move(shared)) {}

std::shared_ptr<const TriggerContext> TriggerEntry::context_to_copy() const noexcept {
  if (borrowed() && context && context.use_count() == 0) return DeferredTriggerContexts::held(context);
  return context;
}

TriggerEntry::TriggerEntry(const TriggerEntry& other) noexcept : context(other.context_to_copy()), block_(other.block_) {
  if (block_ != nullptr && !borrowed()) block_->refs.fetch_add(1, std::memory_order_relaxed);
}

TriggerEntry::TriggerEntry(TriggerEntry&& other) noexcept
    : context(std::move(other.context)), block_(std::exchange(other.block_, nullptr)) {}

TriggerEntry& TriggerEntry::operator=(const TriggerEntry& other) noexcept {
  if (other.block_ != nullptr && !other.borrowed()) other.block_->refs.fetch_add(1, std::memory_order_relaxed);
  Block::release(std::exchange(block_, other.block_));
  context = other.context_to_copy();
  return *this;
}

TriggerEntry& TriggerEntry::operator=(TriggerEntry&& other) noexcept {
  if (this != &other) {
    Block::release(std::exchange(block_, std::exchange(other.block_, nullptr)));
    context = std::move(other.context);
  }
  return *this;
}

TriggerEntry::~TriggerEntry() { Block::release(block_); }

std::string_view TriggerEntry::text(Text which) const {
  if (block_ == nullptr) return {};
  const Shape shape = this->shape();
  if (which == kSuperKey && (shape.present & kKeyBefore) != 0) return shape.key_holder().slot(kSuperKey);
  if (which == kAbbrPrefix && (shape.present & kAbbrJoined) != 0) {
    const std::uint32_t begin = shape.end(kAbbrPrefix - 1);
    return {shape.chars() + begin, shape.end(kAbbr) - begin};
  }
  return shape.slot(which);
}

std::optional<std::string_view> TriggerEntry::optional(Text which, Present flag) const {
  if (block_ == nullptr || (shape().present & flag) == 0) return std::nullopt;
  return text(which);
}

TriggerTexts TriggerEntry::voice_alias() const {
  if (block_ == nullptr) return {};
  const Shape shape = this->shape();
  return {shape.chars(), shape.ends() + shape.width() * (kFixedTexts - 1), shape.narrow(), shape.texts - kFixedTexts};
}

TriggerEntryFields TriggerEntry::fields() const {
  return TriggerEntryFields{.key = std::string(file_key()),
                            .super_key = std::string(snippet_key()),
                            .filename = std::string(filename()),
                            .env = std::string(env()),
                            .abbr = std::string(abbr()),
                            .abbr_match = owned_text(abbr_match()),
                            .voice_alias = voice_alias().to_vector(),
                            .abbr_prefix = std::string(abbr_prefix()),
                            .hotkey = owned_text(hotkey()),
                            .snippet_title = std::string(snippet_title())};
}

const TriggerContext& TriggerEntry::options() const {
  static const TriggerContext kNone;
  if (!context) return kNone;
  if (borrowed()) {
    if (const TriggerContext* made = DeferredTriggerContexts::made(context)) return *made;
  }
  return *context;
}

bool TriggerEntry::same_texts(const TriggerEntry& other) const {
  if (block_ == other.block_) return true;
  for (std::uint32_t i = 0; i < kFixedTexts; ++i) {
    if (text(static_cast<Text>(i)) != other.text(static_cast<Text>(i))) return false;
  }
  return abbr_match().has_value() == other.abbr_match().has_value() &&
         hotkey().has_value() == other.hotkey().has_value() && voice_alias() == other.voice_alias();
}

bool TriggerEntry::operator==(const TriggerEntry& other) const {
  return same_texts(other) && (context == other.context || options() == other.options());
}

bool TriggerEntry::holds(const Parts& parts) const {
  if (block_ == nullptr) return false;
  const std::uint8_t present = shape().present;
  const auto same_optional = [&](Text which, Present flag, std::optional<std::string_view> wanted) {
    return ((present & flag) != 0) == wanted.has_value() && (!wanted || text(which) == *wanted);
  };
  const std::string_view abbr_prefix = text(kAbbrPrefix);
  const auto& [prefix, rest] = parts.abbr_prefix;
  const TriggerFileTexts& file = parts.file;
  if (text(kKey) != file.key || text(kSuperKey) != file.super_key || text(kFilename) != file.filename ||
      text(kEnv) != file.env || text(kAbbr) != file.abbr || text(kSnippetTitle) != parts.snippet_title ||
      abbr_prefix.size() != prefix.size() + rest.size() || !abbr_prefix.starts_with(prefix) ||
      !abbr_prefix.ends_with(rest) || !same_optional(kAbbrMatch, kHasAbbrMatch, file.abbr_match) ||
      !same_optional(kHotkey, kHasHotkey, file.hotkey)) {
    return false;
  }
  return file.voice_alias.empty() ? std::ranges::equal(voice_alias(), file.voice_alias_strings)
                                   : std::ranges::equal(voice_alias(), file.voice_alias);
}

TriggerEntry TriggerEntry::make(const File& file, const std::shared_ptr<const TriggerContext>& group_context,
                                const Snippet& snippet, const TriggerEntry* like) {
  return make(TriggerFileTexts::of(file), group_context, snippet.description, like);
}

TriggerEntry TriggerEntry::make(const TriggerFileTexts& file,
                                const std::shared_ptr<const TriggerContext>& group_context,
                                std::string_view snippet_title, const TriggerEntry* like) {
  std::shared_ptr<const TriggerContext> context = group_context;
  if (file.expand_in != nullptr && *file.expand_in != group_context->expand_in) {
    auto own = std::make_shared<TriggerContext>(*group_context);
    own->expand_in = *file.expand_in;
    context = std::move(own);
  }
  const Parts parts{.file = file, .abbr_prefix = {group_context->prefix, file.abbr}, .snippet_title = snippet_title};
  // A borrowed entry's memory is kept by its context, which this one
  // replaces: it holds its texts itself.
  if (like != nullptr && !like->borrowed() && like->holds(parts)) {
    TriggerEntry shared(*like);
    shared.context = std::move(context);
    return shared;
  }
  return TriggerEntry(parts, std::move(context));
}

namespace {

// An image: the block's head as its `sizeof(Block)` bytes (the number of
// texts, then the present flags, then with `kKeyBefore` how far before it,
// in 4-byte steps, the image holding the snippet's key lies, then the
// bytes the whole image takes, the rest zero), where each text ends, the
// characters, then zeros up to the next block's alignment. The size is
// what a read steps on by, checked against the texts' ends off that path:
// found from the ends, each image's place waited for two loads one after
// the other and the sums between them, which bounded a start's walk over
// 200,000 images.
constexpr std::uint32_t kMostKeySteps = 0xffffff;

}  // namespace

void TriggerEntry::append_image(std::string& out) const { ImagesWriter(out).append(*this); }

void TriggerEntry::ImagesWriter::append(const TriggerEntry& entry) {
  // The layout this build reads and writes; another one is another layout.
  static_assert(sizeof(Block) == 16 && alignof(Block) == 4);
  const std::size_t at = out_.size() - start_;
  const std::string_view key = entry.snippet_key();
  const bool key_before = key_ && *key_ == key && (at - key_at_) / alignof(Block) <= kMostKeySteps;
  Layout layout;
  layout.fixed[kKey] = {entry.file_key()};
  if (!key_before) layout.fixed[kSuperKey] = {key};
  layout.fixed[kFilename] = {entry.filename()};
  layout.fixed[kEnv] = {entry.env()};
  layout.fixed[kAbbr] = {entry.abbr()};
  layout.fixed[kAbbrMatch] = {entry.abbr_match().value_or(std::string_view())};
  layout.fixed[kHotkey] = {entry.hotkey().value_or(std::string_view())};
  layout.fixed[kSnippetTitle] = {entry.snippet_title()};
  if (const auto before = before_abbr({entry.abbr_prefix(), {}}, entry.abbr())) {
    layout.fixed[kAbbrPrefix] = {*before};
    layout.present |= kAbbrJoined;
  } else {
    layout.fixed[kAbbrPrefix] = {entry.abbr_prefix()};
  }
  layout.present |= static_cast<std::uint8_t>((entry.abbr_match() ? kHasAbbrMatch : 0) |
                                              (entry.hotkey() ? kHasHotkey : 0) | (key_before ? kKeyBefore : 0));
  layout.alias_texts = entry.voice_alias();
  const Layout::Size size = layout.size();
  const std::size_t taken = (size.bytes + alignof(Block) - 1) / alignof(Block) * alignof(Block);
  if (taken > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("trigger entry: image too large");
  out_.resize(out_.size() + taken, '\0');
  auto* const image = reinterpret_cast<std::byte*>(out_.data() + start_ + at);
  std::memcpy(image + kImageTextsAt, &size.texts, sizeof size.texts);
  const auto stated = static_cast<std::uint32_t>(taken);
  std::memcpy(image + kImageSizeAt, &stated, sizeof stated);
  image[kImagePresentAt] = static_cast<std::byte>(layout.present | (size.narrow ? kNarrow : 0));
  if (key_before) {
    const auto steps = static_cast<std::uint32_t>((at - key_at_) / alignof(Block));
    for (std::size_t i = 0; i < 3; ++i) image[kImageKeyBeforeAt + i] = static_cast<std::byte>(steps >> (8 * i));
  } else {
    key_ = key;
    key_at_ = at;
  }
  layout.write(size, image + sizeof(Block));
}

bool TriggerEntry::from_images(std::string_view images, std::span<TriggerEntry> out) {
  const std::size_t size = images.size();
  ImagesRoom room(std::span(&size, 1));
  return room.place(0, images) && room.read(0, out);
}

TriggerEntry::ImagesRoom::ImagesRoom(std::span<const std::size_t> sizes) {
  static_assert(alignof(Images) >= alignof(Block) && alignof(RoomHead) <= alignof(Images));
  sizes_.assign(sizes.begin(), sizes.end());
  places_.reserve(sizes.size() + 1);
  std::size_t at = rounded_up(sizeof(RoomHead), alignof(Images));
  for (const std::size_t size : sizes) {
    places_.push_back(at);
    if (size > std::numeric_limits<std::size_t>::max() / 2 - at) throw std::length_error("trigger images: too large");
    at += rounded_up(sizeof(Images) + size, alignof(Images));
  }
  places_.push_back(at);
  memory_ = static_cast<std::byte*>(::operator new(at));
  new (memory_) RoomHead{};
  // A large table's room is filled at start-up while keys wait for it: on
  // pages of 4 KiB, 40 MiB of them took 30-40 ms of faults and clearing on
  // one core, against 9-15 ms on huge pages.
  detail::ask_huge_pages(memory_, at, kHugeRoom);
}

TriggerEntry::ImagesRoom::~ImagesRoom() {
  // Filled by now: the runs given back later stay given back.
  detail::stop_huge_pages(detail::huge_pages_of(memory_, places_.back(), kHugeRoom));
  let_go_room(reinterpret_cast<RoomHead*>(memory_));
}

bool TriggerEntry::ImagesRoom::place(std::size_t run, std::string_view images) {
  if (run + 1 >= places_.size() || sizes_[run] != images.size()) return false;
  if (!images.empty()) std::memcpy(memory_ + places_[run] + sizeof(Images), images.data(), images.size());
  return true;
}

namespace {

// Whether the nine 16-bit ends at `ends` never fall: each of the last
// eight against the one before it, as the lanes of one comparison rather
// than one after another, which with the branch after each took most of a
// walk's instructions for an image.
bool nine_narrow_ends_in_order(const std::byte* ends) {
  using Lanes = std::uint16_t __attribute__((vector_size(16)));
  Lanes before;
  Lanes after;
  std::memcpy(&before, ends, sizeof before);
  std::memcpy(&after, ends + sizeof(std::uint16_t), sizeof after);
  const auto fell = after < before;
  std::array<std::uint64_t, 2> halves{};
  static_assert(sizeof fell == sizeof halves);
  std::memcpy(halves.data(), &fell, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

// What the walk over a run's images tells of each whole one, in order.
struct ImageFound {
  std::byte* image;
  std::size_t at;  // after the first
  std::uint32_t texts;
  std::uint8_t present;
  std::array<std::uint8_t, 3> key_before;
  bool names_key;  // holds no snippet key but that of the last image that did
};

}  // namespace

// Walks `count` images lying at `base`, `size` bytes, handing `found` each
// one that checks: its texts lie within it, in order, an absent optional
// text empty, and one without a snippet key of its own names the last image
// before it that has one. True when `count` images took all `size` bytes,
// false at the first that does not check (or when the bytes are not `count`
// images), `found` having had those before it.
template <class Found>
bool TriggerEntry::walk_images(std::byte* base, std::size_t size, std::size_t count, Found&& found) {
  constexpr std::size_t kSmallestImage = sizeof(Block) + sizeof(std::uint16_t) * kFixedTexts;
  if (size % alignof(Block) != 0 || size / kSmallestImage < count) return false;
  constexpr std::uint8_t kKnown = kHasAbbrMatch | kHasHotkey | kNarrow | kAbbrJoined | kKeyBefore;
  bool holder = false;
  std::size_t holder_at = 0;
  std::size_t made = 0;
  std::size_t at = 0;
  while (made < count && size - at >= sizeof(Block)) {
    std::byte* const image = base + at;
    const std::uint32_t texts = u32_at(image + kImageTextsAt);
    // The flags and, after them, how far back the key lies, as one number.
    static_assert(kImageKeyBeforeAt == kImagePresentAt + 1);
    const std::uint32_t flags = u32_at(image + kImagePresentAt);
    const auto present = static_cast<std::uint8_t>(flags);
    const std::uint32_t key_steps = flags >> 8;
    const std::array<std::uint8_t, 3> key_before{static_cast<std::uint8_t>(key_steps),
                                                 static_cast<std::uint8_t>(key_steps >> 8),
                                                 static_cast<std::uint8_t>(key_steps >> 16)};
    const std::uint32_t stated = u32_at(image + kImageSizeAt);
    const std::size_t room = size - at - sizeof(Block);
    const bool narrow = (present & kNarrow) != 0;
    const std::size_t width = narrow ? sizeof(std::uint16_t) : sizeof(std::uint32_t);
    // A shift, not a division by `width`: one an image cost more than the
    // rest of its checks took.
    if (texts < kFixedTexts || texts > (narrow ? room >> 1 : room >> 2) || (present & ~kKnown) != 0) return false;
    const std::byte* const ends = image + sizeof(Block);
    const auto end_of = [&](std::uint32_t i) -> std::uint32_t {
      return width == sizeof(std::uint16_t) ? u16_at(ends + width * i) : u32_at(ends + width * i);
    };
    std::uint32_t end = 0;
    bool in_order = true;
    std::uint32_t i = 0;
    if (width == sizeof(std::uint16_t)) {
      static_assert(kFixedTexts == 9);
      in_order = nine_narrow_ends_in_order(ends);
      end = end_of(kFixedTexts - 1);
      i = kFixedTexts;
    }
    for (; i < texts && in_order; ++i) {
      const std::uint32_t next = end_of(i);
      in_order = next >= end;
      end = next;
    }
    const auto empty_text = [&](Text which) { return end_of(which) == end_of(which - 1); };
    if (!in_order || end > room - width * texts || ((present & kHasAbbrMatch) == 0 && !empty_text(kAbbrMatch)) ||
        ((present & kHasHotkey) == 0 && !empty_text(kHotkey))) {
      return false;
    }
    const bool names_key = (present & kKeyBefore) != 0;
    if (names_key ? !holder || key_steps == 0 || std::size_t{key_steps} * alignof(Block) != at - holder_at ||
                        !empty_text(kSuperKey)
                  : key_steps != 0) {
      return false;
    }
    const std::size_t taken = (sizeof(Block) + width * texts + end + alignof(Block) - 1) / alignof(Block) * alignof(Block);
    if (taken != stated || taken > size - at) return false;
    if (!names_key) {
      holder = true;
      holder_at = at;
    }
    found(ImageFound{image, at, texts, present, key_before, names_key});
    ++made;
    at += stated;
  }
  return made == count && at == size;
}

bool TriggerEntry::ImagesRoom::read(std::size_t run, std::span<TriggerEntry> out) {
  if (run + 1 >= places_.size()) return false;
  const std::size_t place = places_[run + 1] - places_[run];
  const std::size_t size = sizes_[run];
  if (size > std::numeric_limits<std::uint32_t>::max() - sizeof(Images)) return false;
  auto* head = new (memory_ + places_[run]) Images{};
  std::byte* const base = memory_ + places_[run] + sizeof(Images);
  // Each image is checked before its block is made over its head.
  std::vector<Block*> made;
  made.reserve(out.size());
  // The last block holding its snippet's key, and how many blocks after it
  // name it.
  Block* holder = nullptr;
  std::uint32_t naming_holder = 0;
  const auto held = [&] {
    if (holder != nullptr) holder->refs.store(1 + naming_holder, std::memory_order_relaxed);
  };
  const bool whole = walk_images(base, size, out.size(), [&](const ImageFound& found) {
    Block* block = new (found.image) Block{};
    block->texts = found.texts;
    block->present = found.present;
    block->key_before = found.key_before;
    block->images_before = static_cast<std::uint32_t>(sizeof(Images) + found.at);
    if (found.names_key) {
      ++naming_holder;
    } else {
      held();
      holder = block;
      naming_holder = 0;
    }
    made.push_back(block);
  });
  if (!whole) {
    // The place stays unused until the room goes.
    for (Block* block : made) block->~Block();
    head->~Images();
    return false;
  }
  held();
  if (made.empty()) {
    head->~Images();
    return true;
  }
  head->blocks.store(made.size(), std::memory_order_relaxed);
  head->room = reinterpret_cast<RoomHead*>(memory_);
  head->size = place;
  head->room->holders.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < made.size(); ++i) Block::release(std::exchange(out[i].block_, made[i]));
  return true;
}

bool TriggerEntry::borrow_images(std::string_view images, std::span<TriggerEntry> out) {
  for (TriggerEntry& entry : out) Block::release(std::exchange(entry.block_, nullptr));
  // Only read: the walk hands out where each image lies.
  auto* const base = reinterpret_cast<std::byte*>(const_cast<char*>(images.data()));
  std::size_t i = 0;
  const bool whole = walk_images(base, images.size(), out.size(), [&](const ImageFound& found) {
    out[i++].block_ = reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(found.image) | kBorrowedTag);
  });
  if (!whole) {
    for (TriggerEntry& entry : out) entry.block_ = nullptr;
  }
  return whole;
}

TriggerFile TriggerEntry::whole(File stored) const {
  const TriggerContext& o = options();
  return TriggerFile{.file = std::move(stored),
                     .group_key = o.group_key,
                     .prefix = o.prefix,
                     .expand_in = o.expand_in,
                     .expand_when = o.expand_when,
                     .abbr_prefix = std::string(abbr_prefix()),
                     .effective_trigger_keys = o.effective_trigger_keys,
                     .effective_enable_trigger_key = o.effective_enable_trigger_key,
                     .hotkey = owned_text(hotkey()),
                     .snippet_title = std::string(snippet_title())};
}

}  // namespace tvl_models
