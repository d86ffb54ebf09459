// The library records of a restore written as it is read.

#include "restore_records.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <future>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>

#include "orvane_utils/log.h"
#include "share_out.h"

namespace tvl_db {
namespace {

constexpr std::string_view kRestoreRecordsTarget = "tvl_db::backup";

// How many bytes of records a restore writes between two give-backs of the
// store's pages it read: the pages stay a small part of a large restore.
constexpr std::size_t kWrittenBetweenGiveBacks = std::size_t{2} << 20;

// The fewest library records whose texts are worth a thread of their own.
constexpr std::size_t kRecordsPerRun = 4096;
// The most library records whose texts are held at once while they are
// written.
constexpr std::size_t kTextsAtOnce = kMaxThreads * kRecordsPerRun;
// Where a record goes in key order: the head of its key as three
// big-endian words, so that most comparisons are two integers instead of
// a walk to keys strewn over the heap among their texts. Heads compare as
// the bytes do, a short key's padded with zeros below any byte.
struct KeyOrderSlot {
  std::array<std::uint64_t, 3> head{};
  std::uint32_t index = 0;
};

KeyOrderSlot key_order_slot(std::string_view key, std::uint32_t index) {
  KeyOrderSlot slot{.index = index};
  for (std::size_t i = 0; i < std::min<std::size_t>(key.size(), 24); ++i) {
    slot.head[i / 8] |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * (7 - i % 8));
  }
  return slot;
}

}  // namespace

std::string record_key(const StagedRecord& record) {
  return std::visit(
      [](const auto& held) {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
          return std::string();
        } else {
          return held->key;
        }
      },
      record);
}
void in_key_order(std::vector<LibraryCache::Offered>& records) {
  std::vector<KeyOrderSlot> slots;
  slots.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    slots.push_back(key_order_slot(records[i].key, static_cast<std::uint32_t>(i)));
  }
  std::ranges::sort(slots, [&](const KeyOrderSlot& a, const KeyOrderSlot& b) {
    if (a.head != b.head) return a.head < b.head;
    if (const auto order = records[a.index].key <=> records[b.index].key; order != 0) return order < 0;
    return a.index < b.index;
  });
  std::vector<LibraryCache::Offered> sorted;
  sorted.reserve(records.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto& record = records[slots[i].index];
    // Keys of other heads differ; only keys of one head are compared whole.
    if (i + 1 < slots.size() && slots[i + 1].head == slots[i].head && records[slots[i + 1].index].key == record.key) {
      continue;
    }
    sorted.push_back(std::move(record));
  }
  records = std::move(sorted);
}
namespace {

// Makes the texts of `records`, on a few threads, each with its mark where
// it is valid UTF-8.
void make_texts(std::span<LibraryCache::Offered> records) {
  share_out(records.size(), runs_for(records.size(), kRecordsPerRun), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      auto& record = records[i];
      record.text = std::visit(
          [](const auto& held) {
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
              return std::string();
            } else {
              return held->serialize();
            }
          },
          record.record);
      record.written = LibraryCache::mark_of_valid(record.text);
    }
  });
}

}  // namespace

Store::Result<void> put_records(Store::Batch& batch, std::span<LibraryCache::Offered> records) {
  const auto part_at = [&](std::size_t from) {
    return records.subspan(from, std::min(kTextsAtOnce, records.size() - from));
  };
  auto part = part_at(0);
  make_texts(part);
  std::size_t written = 0;
  while (!part.empty()) {
    const auto next = part_at(static_cast<std::size_t>(part.data() - records.data()) + part.size());
    std::future<void> making;
    if (!next.empty()) {
      try {
        making = std::async(std::launch::async, [next] { make_texts(next); });
      } catch (const std::system_error&) {
        // No thread to be had: made here once this part is written.
      }
    }
    for (auto& record : part) {
      if (auto put = batch.put(record.key, record.text); !put) return put;
      written += record.key.size() + record.text.size();
      if (record.written) std::string().swap(record.text);
      if (written >= kWrittenBetweenGiveBacks) {
        give_back_read_pages(batch);
        written = 0;
      }
    }
    if (making.valid()) {
      making.get();
    } else if (!next.empty()) {
      make_texts(next);
    }
    part = next;
  }
  give_back_read_pages(batch);
  return {};
}

void give_back_read_pages(Store::Batch& batch) {
  if (auto given = batch.unmap_read_pages(); !given) {
    orvane_utils::log::warn(kRestoreRecordsTarget, "[Backup] {}", given.error());
  }
}

}  // namespace tvl_db
