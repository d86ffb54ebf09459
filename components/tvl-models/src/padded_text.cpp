// The texts the JSON reader reads: padded for the parser, read on each
// thread's own parser.

#include <cstdint>

#include "huge_pages.h"
#include "text_reader.h"

namespace tvl_models::json {

namespace {

// The parser of the calling thread, and the padded buffer it reads from.
struct ThreadParser {
  od::parser parser;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  FrameStacks stacks;
  bool busy = false;
};

static_assert(PaddedText::kPadding >= simdjson::SIMDJSON_PADDING);

// Lays out `size` bytes at `buffer` + 1 as the reader reads them: "[" before,
// "]" and the padding after.
void lay_out(char* buffer, std::size_t size, std::size_t padding) {
  buffer[0] = '[';
  buffer[size + 1] = ']';
  std::memset(buffer + size + 2, ' ', padding);
}

// Reads from `buffer`, laid out around `text` and `capacity` bytes long.
// Inlined, like the two steps below, into the entry points: each call
// between them cost as much as a small record's field.
[[gnu::always_inline]] inline Result<void> read_laid_out(ThreadParser& state, std::string_view text, const char* buffer,
                           std::size_t capacity, detail::FunctionRef<Result<void>(Reader&)> read) {
  TextReader reader(text, buffer, state.stacks);
  return reader.run(state.parser, capacity, read);
}

[[gnu::always_inline]] inline Result<void> read_copy(ThreadParser& state, std::string_view text,
                       detail::FunctionRef<Result<void>(Reader&)> read) {
  const std::size_t needed = text.size() + 2 + simdjson::SIMDJSON_PADDING;
  if (state.capacity < needed) {
    state.capacity = std::max(needed, state.capacity * 2);
    // Not zeroed first: the text is copied over it at once, and zeroing a
    // large text's buffer cost as much as a tenth of reading it.
    state.buffer = std::make_unique_for_overwrite<char[]>(state.capacity);
  }
  char* buffer = state.buffer.get();
  std::memcpy(buffer + 1, text.data(), text.size());
  lay_out(buffer, text.size(), simdjson::SIMDJSON_PADDING);
  return read_laid_out(state, text, buffer, state.capacity, read);
}

// Nothing but white space: the end of input where a value was expected.
bool blank(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && is_space(text[first])) ++first;
  return first == text.size();
}

// The work `detail::after_read` keeps for the end of the thread's outermost
// read.
struct AfterRead {
  static constexpr std::size_t kMost = 8;
  bool reading = false;
  std::size_t count = 0;
  std::array<void (*)(), kMost> work{};

  void add(void (*one)()) {
    if (!reading) {
      one();
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (work[i] == one) return;
    }
    if (count == kMost) {
      one();
      return;
    }
    work[count++] = one;
  }
  void run() {
    reading = false;
    // Each taken off before it runs, the last asked for first.
    while (count != 0) work[--count]();
  }
};
thread_local AfterRead thread_after_read;

ThreadParser& thread_parser() {
  thread_local ThreadParser state;
  return state;
}

// Runs `read_with(ThreadParser&)` on the thread's parser, or on one of its
// own for a reader called from inside another one's field (or a huge text).
template <class ReadWith>
[[gnu::always_inline]] inline Result<void> on_a_parser(std::string_view text, ReadWith&& read_with) {
  if (blank(text)) {
    return std::unexpected(
        JsonError(JsonError::Kind::kEof, "EOF while parsing a value", detail::end_of(text)));
  }
  ThreadParser& thread_state = thread_parser();
  if (thread_state.busy || text.size() > kLargeText) {
    ThreadParser own;
    return read_with(own);
  }
  struct Busy {
    explicit Busy(ThreadParser& state) : state_(state) {
      state_.busy = true;
      thread_after_read.reading = true;
    }
    ~Busy() {
      state_.busy = false;
      thread_after_read.run();
      // A thread keeps the room of small texts only: what a large one took
      // (its copy and the parser's index of it, several times its size) is
      // given back with the read, or every thread that ever read one, a
      // refused request's body among them, would hold it for good.
      if (state_.capacity > kKeptText || state_.parser.capacity() > kKeptText) {
        state_.buffer.reset();
        state_.capacity = 0;
        state_.parser = od::parser();
      }
    }
    ThreadParser& state_;
  } busy(thread_state);
  return read_with(thread_state);
}

// A large text's buffer asks for huge pages where the system gives them on
// request: a downloaded 62 MiB document took 16,000 page faults as it
// arrived, more time than the bytes took to come.
void ask_huge_pages(char* buffer, std::size_t size) {
  (void)::tvl_models::detail::ask_huge_pages(buffer, size, 4 * ::tvl_models::detail::kHugePage);
}

}  // namespace

PaddedText::PaddedText(std::string_view text)
    : buffer_(std::make_unique_for_overwrite<char[]>(text.size() + 2 + kPadding)),
      size_(text.size()),
      room_(text.size()) {
  if (!text.empty()) std::memcpy(buffer_.get() + 1, text.data(), text.size());
  lay_out(buffer_.get(), size_, kPadding);
}

PaddedText PaddedText::with_room(std::size_t capacity) {
  PaddedText text;
  if (capacity == 0) return text;
  text.buffer_ = std::make_unique_for_overwrite<char[]>(capacity + 2 + kPadding);
  ask_huge_pages(text.buffer_.get(), capacity + 2 + kPadding);
  text.room_ = capacity;
  lay_out(text.buffer_.get(), 0, kPadding);
  return text;
}

void PaddedText::append(std::string_view piece) {
  if (piece.empty()) return;
  if (piece.size() > room_ - size_) {
    const std::size_t room = std::max(size_ + piece.size(), 2 * room_);
    auto grown = std::make_unique_for_overwrite<char[]>(room + 2 + kPadding);
    ask_huge_pages(grown.get(), room + 2 + kPadding);
    std::memcpy(grown.get(), buffer_.get(), size_ + 1);
    buffer_ = std::move(grown);
    room_ = room;
  }
  std::memcpy(buffer_.get() + 1 + size_, piece.data(), piece.size());
  size_ += piece.size();
  // Laid out after every piece, so that the text reads at any point.
  lay_out(buffer_.get(), size_, kPadding);
}

namespace detail {

void after_read(void (*work)()) { thread_after_read.add(work); }

std::size_t kept_reader_room() {
  const ThreadParser& state = thread_parser();
  return state.capacity + state.parser.capacity();
}

Result<void> read_text(std::string_view text, FunctionRef<Result<void>(Reader&)> read) {
  return on_a_parser(text, [&](ThreadParser& state) { return read_copy(state, text, read); });
}

Result<void> read_text(const PaddedText& text, FunctionRef<Result<void>(Reader&)> read) {
  return on_a_parser(text.view(), [&](ThreadParser& state) {
    return read_laid_out(state, text.view(), text.laid_out(), text.size() + 2 + PaddedText::kPadding,
                         read);
  });
}

}  // namespace detail

}  // namespace tvl_models::json
