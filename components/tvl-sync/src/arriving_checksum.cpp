#include "arriving_checksum.h"

#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "canonical_run.h"
#include "checksum_parts.h"

namespace tvl_sync {

namespace {

using tvl_models::json::document_pieces::Piece;

// The cutting thread is woken once this much more has arrived, not at each
// of libcurl's chunks (16 KiB): a piece is about 32 KiB, and a wake-up a
// chunk cost more than it spared.
constexpr std::size_t kWakeEvery = std::size_t{256} << 10;
// About how much text a batch of pieces holds: one thread's share at a
// time, large enough that handing it over costs nothing beside its reading.
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
// The most text cut at once, and how few batches left unclaimed make the
// cutting thread cut before it reads one.
constexpr std::size_t kCutAtOnce = std::size_t{1} << 20;
constexpr std::size_t kFewLeft = 2;

}  // namespace

struct ArrivingChecksum::Batch {
  enum class State { kCut, kReading, kRead };
  State state = State::kCut;
  std::vector<Piece> pieces;
  // The list each run is of.
  std::vector<std::string_view> lists;
  std::vector<checksum_parts::PiecesHashed::Read> reads;
  std::size_t bytes = 0;
};

ArrivingChecksum::ArrivingChecksum(std::size_t size) {
  try {
    helper_ = std::thread([this] { help(); });
    worker_ = std::thread([this, size] { run(size); });
  } catch (const std::system_error&) {
    // No thread to be had: the caller checksums the whole document.
    let_go();
  }
}

ArrivingChecksum::~ArrivingChecksum() { let_go(); }

void ArrivingChecksum::arrived(std::string_view text) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    text_ = text;
    wake = waiting_ && text.size() - handed_ >= kWakeEvery;
  }
  if (wake) changed_.notify_all();
}

void ArrivingChecksum::let_go() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (helper_.joinable()) helper_.join();
}

void ArrivingChecksum::all_arrived(std::string_view whole) {
  {
    const std::lock_guard lock(mutex_);
    text_ = whole;
    whole_ = true;
  }
  changed_.notify_all();
}

std::optional<DownloadChecksum> ArrivingChecksum::finish(std::string_view whole) {
  all_arrived(whole);
  // The receiver's thread has nothing else to do: it reads batches beside
  // the two threads until the last is read, then lets go of what reading
  // kept (it may live long after).
  help();
  checksum_parts::let_go_of_kept_runs();
  if (worker_.joinable()) worker_.join();
  if (helper_.joinable()) helper_.join();
  if (stopped_) return std::nullopt;
  return std::move(made_);
}

ArrivingChecksum::Batch* ArrivingChecksum::claim() {
  for (auto& batch : batches_) {
    if (batch->state == Batch::State::kCut) {
      batch->state = Batch::State::kReading;
      --unclaimed_;
      return batch.get();
    }
  }
  return nullptr;
}

// A batch read short (stopped, or out of memory) spoils the checksum.
void ArrivingChecksum::read(Batch& batch) {
  try {
    batch.reads.reserve(batch.pieces.size());
    for (std::size_t i = 0; i < batch.pieces.size(); ++i) {
      // The receiver waits in `let_go` to move the bytes.
      if (stopped_.load(std::memory_order_relaxed)) break;
      batch.reads.push_back(checksum_parts::PiecesHashed::read(batch.pieces[i], batch.lists[i]));
    }
  } catch (const std::exception&) {
    batch.reads.clear();
  }
  const std::lock_guard lock(mutex_);
  batch.state = Batch::State::kRead;
}

void ArrivingChecksum::help() {
  for (;;) {
    Batch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopped_ || done_ || (batch = claim()) != nullptr; });
      if (batch == nullptr) return;
    }
    read(*batch);
    changed_.notify_all();
  }
}

void ArrivingChecksum::run(std::size_t size) {
  const auto end = [&] {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  };
  try {
    auto cutter = checksum_parts::pieces_cutter();
    std::string account;
    checksum_parts::PiecesHashed hashed(size, &account);
    std::vector<Piece> pieces;
    std::unique_ptr<Batch> open = std::make_unique<Batch>();
    std::string_view list;
    bool cut_whole = false;
    std::unique_lock lock(mutex_);
    for (;;) {
      // Hash the batches read, in order; read one no thread reads yet,
      // unless few are left and more arrived to cut; else cut what
      // arrived, or wait for more.
      if (!batches_.empty() && batches_.front()->state == Batch::State::kRead) {
        std::unique_ptr<Batch> batch = std::move(batches_.front());
        batches_.pop_front();
        lock.unlock();
        bool taken = batch->reads.size() == batch->pieces.size();
        for (std::size_t i = 0; taken && i < batch->pieces.size(); ++i) {
          taken = hashed.take(batch->pieces[i], batch->reads[i]);
        }
        if (!taken) return end();
        lock.lock();
        continue;
      }
      if (stopped_) {
        lock.unlock();
        return end();
      }
      const auto to_cut = [&] { return !cut_whole && (whole_ || text_.size() - handed_ >= kWakeEvery); };
      // Cutting comes first while the other threads have few batches
      // left to read: they would otherwise wait while this one reads.
      if (!(to_cut() && unclaimed_ < kFewLeft)) {
        if (Batch* batch = claim()) {
          lock.unlock();
          read(*batch);
          lock.lock();
          continue;
        }
      }
      if (cut_whole) {
        if (batches_.empty()) break;
        // The other threads read the last batches.
        changed_.wait(lock);
        continue;
      }
      if (!to_cut()) {
        waiting_ = true;
        changed_.wait(lock, [&] {
          return stopped_ || to_cut() || (!batches_.empty() && batches_.front()->state == Batch::State::kRead);
        });
        waiting_ = false;
        if (stopped_ || !to_cut()) continue;
      }
      // A bounded stretch at a time: what arrived while this thread read
      // could be tens of megabytes, cut while the others had nothing to read.
      std::string_view text = text_;
      if (text.size() - handed_ > kCutAtOnce) text = text.substr(0, handed_ + kCutAtOnce);
      const bool whole = whole_ && text.size() == text_.size();
      handed_ = text.size();
      lock.unlock();
      pieces.clear();
      if (!(whole ? cutter.ended(text, pieces) : cutter.grown(text, pieces))) return end();
      std::vector<std::unique_ptr<Batch>> sealed;
      for (const auto& piece : pieces) {
        if (piece.kind == Piece::Kind::kListBegins) list = piece.text;
        open->pieces.push_back(piece);
        open->lists.push_back(list);
        open->bytes += piece.text.size();
        if (open->bytes >= kBatchBytes) {
          sealed.push_back(std::move(open));
          open = std::make_unique<Batch>();
        }
      }
      if (whole && !open->pieces.empty()) sealed.push_back(std::move(open));
      lock.lock();
      unclaimed_ += sealed.size();
      for (auto& batch : sealed) batches_.push_back(std::move(batch));
      cut_whole = whole;
      lock.unlock();
      changed_.notify_all();
      lock.lock();
    }
    lock.unlock();
    made_ = DownloadChecksum{.checksum = hashed.hex(), .account_type = std::move(account)};
    end();
  } catch (const std::exception&) {
    // Memory or a thread for the hash could not be had: none, and the
    // caller reads the whole.
    made_.reset();
    end();
  }
}

}  // namespace tvl_sync
