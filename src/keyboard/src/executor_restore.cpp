// The clipboard put back after a paste: the executor waits until the
// target has taken what it pasted (or says it never will), then restores
// what the clipboard held before.

#include "executor.h"

#include <algorithm>

#include "orvane_utils/log.h"

namespace tavrel_lib::keyboard::executor {
namespace {

constexpr std::string_view kExecutorRestoreTarget = "tavrel_lib::keyboard::executor";

// Every read of the paste, whoever made it.
std::uint64_t reads(const std::vector<pasteboard::Taker>& takers) {
  std::uint64_t sum = 0;
  for (const auto& taker : takers) sum += taker.times;
  return sum;
}

}  // namespace

void Executor::await_paste_taken(std::uint64_t pastes_before, TakenAt at) {
  const std::uint64_t sent = input_.pastes_sent();
  if (sent == pastes_before || sent == pastes_awaited_) return;
  if (at == TakenAt::FirstRead && sent == pastes_first_read_) return;
  pastes_first_read_ = sent;
  if (at == TakenAt::EveryRead) pastes_awaited_ = sent;
  const auto start = pacer_.now();
  const auto limit = last_paste_taken_ ? kDeliveryLimitAfterTaken : kDeliveryLimit;
  std::optional<std::chrono::steady_clock::time_point> answered_at;
  bool told_busy = false;
  std::chrono::steady_clock::time_point busy_since;
  while (true) {
    std::optional<bool> taken;
    if (at == TakenAt::EveryRead) {
      const auto takers = clipboard_.takers();
      taken = taken_by(takers);
      // Learnt before the next write replaces it, so the rest of the step
      // does not wait for a read that does not come. A program not seen
      // that read it once tells nothing yet: Chromium behind a busy page
      // reads it a second time 50 ms later, and learnt as reading once
      // here it stayed so, its page's reads never waited for.
      if (taken == true && takers) readers_.note(*takers, true);
    } else if (const auto times = clipboard_.times_taken()) {
      taken = *times > 0;
    }
    if (!taken) return;
    if (*taken) {
      last_paste_taken_ = true;
      return;
    }
    const auto now = pacer_.now();
    if (now - start >= limit) {
      // An application still busy with the paste's keys has not refused it.
      if (!answered_at && now - start < kStalledLimit) {
        const auto answer = input_.ask_focused_application(kAnswerLimit);
        if (answer == keyhook::FocusedAnswer::Busy) {
          if (!told_busy) {
            told_busy = true;
            busy_since = now;
            orvane_utils::log::info(
                kExecutorRestoreTarget, "[Executor] The application in front is still busy: its paste is waited for");
          }
          continue;
        }
        if (answer == keyhook::FocusedAnswer::Answered) answered_at = pacer_.now();
      }
      // The keys it (or its input method) held while it was busy come back
      // to it all at once when it answers, to be carried out at its own
      // pace: it gets as long again, within limits.
      const auto after_answer = wait_after_answer(
          told_busy && answered_at ? std::chrono::duration_cast<std::chrono::milliseconds>(*answered_at - busy_since)
                                   : std::chrono::milliseconds{0});
      if (!answered_at || pacer_.now() - *answered_at >= after_answer) {
        last_paste_taken_ = false;
        // Given up on: not waited for again.
        pastes_awaited_ = sent;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(pacer_.now() - start);
        orvane_utils::log::debug(kExecutorRestoreTarget, "[Executor] Paste not taken within {}ms, keys given back",
                                 waited.count());
        return;
      }
    }
    pacer_.sleep(kDeliveryPoll);
  }
}

std::optional<bool> Executor::taken_by(const std::optional<std::vector<pasteboard::Taker>>& takers) {
  if (takers) return !takers->empty() && readers_.all_read(*takers) && !still_asking(*takers);
  if (const auto times = clipboard_.times_taken()) return *times > 0;
  return std::nullopt;
}

bool Executor::still_asking(const std::vector<pasteboard::Taker>& takers) {
  const auto now = pacer_.now();
  // A program reading it more often than a paste needs polls the clipboard
  // (a clipboard manager): it asks on for as long as it runs.
  return std::ranges::any_of(takers, [&](const pasteboard::Taker& taker) {
    return taker.times <= PasteReaders::kMostReads && taker.asked != std::chrono::steady_clock::time_point{} &&
           now - taker.asked < kDoneAsking;
  });
}

bool Executor::PasteReaders::all_read(const std::vector<pasteboard::Taker>& takers) const {
  std::lock_guard lock(mutex_);
  return std::ranges::all_of(takers, [&](const pasteboard::Taker& taker) {
    const auto known = std::ranges::find(known_, taker.window, &pasteboard::Taker::window);
    if (known == known_.end()) return true;
    return taker.times >= known->times;
  });
}

bool Executor::PasteReaders::knows_all(const std::vector<pasteboard::Taker>& takers) const {
  std::lock_guard lock(mutex_);
  return std::ranges::all_of(takers, [&](const pasteboard::Taker& taker) {
    return std::ranges::find(known_, taker.window, &pasteboard::Taker::window) != known_.end();
  });
}

std::optional<std::chrono::steady_clock::time_point> Executor::PasteReaders::last_known_read(
    const std::vector<pasteboard::Taker>& takers) const {
  std::lock_guard lock(mutex_);
  std::optional<std::chrono::steady_clock::time_point> last;
  for (const auto& taker : takers) {
    if (std::ranges::find(known_, taker.window, &pasteboard::Taker::window) == known_.end()) continue;
    if (!last || taker.last > *last) last = taker.last;
  }
  return last;
}

void Executor::await_reads_at_once(std::chrono::milliseconds next_read_within) {
  auto takers = clipboard_.takers();
  // Nobody has read it, or the clipboard cannot tell who: nothing to add.
  if (!takers || takers->empty()) return;
  const auto start = pacer_.now();
  auto last_read = start;
  std::uint64_t seen = reads(*takers);
  while (pacer_.now() - start < PasteReaders::kOnePaste) {
    if (readers_.knows_all(*takers) ? readers_.all_read(*takers) && !still_asking(*takers)
                                    : pacer_.now() - last_read >= next_read_within) {
      return;
    }
    pacer_.sleep(kDeliveryPoll);
    takers = clipboard_.takers();
    if (!takers) return;
    if (const std::uint64_t now_seen = reads(*takers); now_seen > seen) {
      seen = now_seen;
      last_read = pacer_.now();
    }
  }
}

void Executor::await_second_read_not_seen() {
  auto takers = clipboard_.takers();
  if (!takers || takers->empty() || readers_.knows_all(*takers)) return;
  const auto read_again = [&] {
    return std::ranges::all_of(*takers, [&](const pasteboard::Taker& taker) {
      return taker.times >= 2 || readers_.knows_all({taker});
    });
  };
  const auto start = pacer_.now();
  while (!read_again() || still_asking(*takers)) {
    if (pacer_.now() - start >= PasteReaders::kOnePaste) {
      readers_.note(*takers, false);
      return;
    }
    pacer_.sleep(kDeliveryPoll);
    takers = clipboard_.takers();
    if (!takers) return;
  }
}

void Executor::await_terminal_reads() {
  if (input_.last_paste_key() != PasteKey::ControlShiftV) return;
  auto takers = clipboard_.takers();
  if (!takers || takers->empty()) return;
  // Until it ends, a restore that comes first learns nothing from the
  // reads so far of a terminal not seen: it may read the paste again.
  awaiting_reads_.store(true);
  struct Awaited {
    std::atomic<bool>& flag;
    ~Awaited() { flag.store(false); }
  } awaited{awaiting_reads_};
  const auto start = pacer_.now();
  std::uint64_t seen = reads(*takers);
  int quiet_answers = 0;
  bool told_busy = false;
  // No reads to go by once the restore has written the clipboard anew: a
  // late read of the paste is served as it was, and counted nowhere.
  while (takers->empty() || !(readers_.knows_all(*takers) && readers_.all_read(*takers))) {
    const auto answer = input_.ask_focused_application(kAnswerLimit);
    if (answer == keyhook::FocusedAnswer::CannotAsk) {
      await_reads_at_once(kNextReadInATerminal);
      return;
    }
    // Read after the answer: the clipboard serves what the terminal asked
    // for before it answered.
    takers = clipboard_.takers();
    if (!takers) return;
    if (const std::uint64_t now_seen = reads(*takers); now_seen != seen) {
      seen = now_seen;
      quiet_answers = 0;
    } else if (answer == keyhook::FocusedAnswer::Answered && ++quiet_answers == 2) {
      return;
    }
    if (answer == keyhook::FocusedAnswer::Busy && !told_busy) {
      told_busy = true;
      orvane_utils::log::info(kExecutorRestoreTarget,
                              "[Executor] The terminal is still busy with the paste: the keys after it wait");
    }
    if (stopping_.load() || pacer_.now() - start >= kStalledLimit) return;
  }
  orvane_utils::log::debug(kExecutorRestoreTarget, "[Executor] The terminal made its {} reads of the paste in {}ms",
                           seen,
                           std::chrono::duration_cast<std::chrono::milliseconds>(pacer_.now() - start).count());
}

void Executor::keep_keys_from_question(keyhook::KeyHold& hold) {
  const std::uint64_t pasted_into = std::exchange(lines_pasted_into_, 0);
  if (pasted_into == 0 || !ports_.terminal_asks || input_.last_paste_key() != PasteKey::ControlShiftV) return;
  // Its reads, waited for before, are all it does with the paste.
  if (unasked_.has(pasted_into)) return;
  const auto start = pacer_.now();
  std::uint64_t question = 0;
  bool left = false;  // another window came in front
  // The most reads seen: the restore, due meanwhile, writes the clipboard
  // anew, and its reads count from nothing.
  std::uint64_t read = 0;
  while (pacer_.now() - start < kQuestionShowsWithin) {
    const std::uint64_t front = ports_.front_window();
    if (front != 0 && front != pasted_into) {
      // Anything but the terminal's own window is the user's move elsewhere.
      if (ports_.terminal_asks(pasted_into, front)) question = front;
      left = true;
      break;
    }
    // Read again, for the paste itself: the terminal asks nothing.
    if (const auto takers = clipboard_.takers()) {
      read = std::max(read, reads(*takers));
      if (read >= 2) return;
    }
    pacer_.sleep(kDeliveryPoll);
  }
  if (question == 0) {
    // Read once and in front all along, no question: a terminal that
    // pastes what it read at once.
    if (!left && read == 1) unasked_.note(pasted_into);
    return;
  }
  {
    // The restore waits for the answer too, however soon it comes.
    std::lock_guard lock(pending_->mutex);
    if (pending_->snapshot) (void)terminal_asks(*pending_);
  }
  if (!hold.set_aside(kQuietBeforeQuestion)) {
    orvane_utils::log::warn(kExecutorRestoreTarget,
                            "[Executor] The terminal asks about the paste, and the keys typed on cannot be kept "
                            "from its question");
    return;
  }
  orvane_utils::log::info(kExecutorRestoreTarget,
                          "[Executor] The terminal asks about the paste: the keys typed on go to it once the "
                          "question is answered");
  // The keyboard is the user's again and nothing of ours is on its way:
  // a key typed outside the question (into the terminal once it is gone,
  // before the keyboard is held again) lands as typed, and detection must
  // see it there, or an abbreviation typed on at once after the answer
  // loses its first keys and is never matched. The answer itself is no
  // text.
  listener_.set_question_window(question);
  listener_.set_detector_paused(false);
  struct Answered {
    listener::ListenerState& listener;
    ~Answered() { listener.set_question_window(0); }
  } answered{listener_};
  while (!stopping_.load()) {
    const std::uint64_t front = ports_.front_window();
    if (front != 0 && front != question) break;
    pacer_.sleep(kQuestionPoll);
  }
  // Answered: what the user types from now on is held after the keys set
  // aside, and seen by detection with them, rather than reaching the
  // terminal ahead of them while detection still waits.
  hold.take_back();
  // The question's window is gone from the front before the terminal's
  // has the keys: given back then, they went nowhere. Said yes, the
  // terminal pastes as the question goes, and the keys follow that too.
  const auto gone = pacer_.now();
  while (input_.ask_focused_application(kAnswerLimit) != keyhook::FocusedAnswer::Answered &&
         pacer_.now() - gone < kQuestionGoesWithin) {
    pacer_.sleep(kDeliveryPoll);
  }
}

bool Executor::UnaskedTerminals::has(std::uint64_t window) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(windows_, window) != windows_.end();
}

void Executor::UnaskedTerminals::note(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  if (std::ranges::find(windows_, window) != windows_.end()) return;
  windows_.push_back(window);
  if (windows_.size() > PasteReaders::kRemembered) windows_.erase(windows_.begin());
}

void Executor::UnaskedTerminals::forget(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  std::erase(windows_, window);
}

void Executor::PasteReaders::note(const std::vector<pasteboard::Taker>& takers, bool awaited) {
  std::lock_guard lock(mutex_);
  for (const auto& taker : takers) {
    if (taker.last - taker.first > kOnePaste) continue;
    std::uint64_t most = std::min(taker.times, kMostReads);
    const auto known = std::ranges::find(known_, taker.window, &pasteboard::Taker::window);
    if (known == known_.end() && awaited && most < 2) continue;
    if (known != known_.end()) {
      most = std::max(most, known->times);
      known_.erase(known);
    }
    known_.push_back({.window = taker.window, .times = most});
  }
  if (known_.size() > kRemembered) known_.erase(known_.begin(), known_.end() - kRemembered);
}

std::optional<clipboard::ClipboardSnapshot> Executor::take_over_pending() {
  std::lock_guard lock(pending_->mutex);
  if (!pending_->snapshot) return std::nullopt;
  // The clipboard still holds the previous paste: the user's own content
  // is the one that restore was waiting to write back.
  auto snapshot = std::move(*pending_->snapshot);
  pending_->snapshot.reset();
  ++pending_->generation;
  if (!clipboard_.holds_last_write()) return std::nullopt;
  // Who read that paste, before the next write replaces it.
  if (const auto takers = clipboard_.takers()) readers_.note(*takers, true);
  return snapshot;
}

void Executor::schedule_restore(clipboard::ClipboardSnapshot snapshot) {
  // Whatever the user copied after the paste stays: only the executor's
  // own last write is replaced.
  if (!clipboard_.holds_last_write()) {
    clipboard_.forget_kept();
    orvane_utils::log::debug(kExecutorRestoreTarget, "[Executor] Clipboard changed since the paste, not restored");
    return;
  }
  std::uint64_t generation = 0;
  // Only a paste into a terminal may be asked about; the desktop is asked
  // for nothing after any other.
  std::uint64_t front = 0;
  if (ports_.front_window && ports_.terminal_asks && input_.last_paste_key() == PasteKey::ControlShiftV) {
    front = ports_.front_window();
  }
  {
    std::lock_guard lock(pending_->mutex);
    pending_->snapshot = std::move(snapshot);
    pending_->pasted_into = front;
    pending_->asking = 0;
    pending_->asked = false;
    generation = ++pending_->generation;
  }
  pacer_.run_later(kRestoreDelay, [pending = pending_, self = this, pacer = &pacer_, generation] {
    restore_when_taken(pending, self, pacer, generation, kRestoreDelay, {});
  });
}

void Executor::restore_when_taken(std::shared_ptr<PendingRestore> pending, Executor* self,
                                  Pacer* pacer, std::uint64_t generation,
                                  std::chrono::milliseconds waited,
                                  FrontAnswers front, bool settled) {
  // Once the user's content is back, the clipboard manager takes it over,
  // once the paste's late reads are over; scheduled after the lock is let
  // go, since a pacer that has shut down runs it at once.
  const auto hand_over_later = [&pending, self, pacer, generation](bool hands_over) {
    if (!hands_over) return;
    pacer->run_later(kHandOverDelay, [pending, self, generation] { hand_over(pending, self, generation); });
  };
  {
    std::unique_lock lock(pending->mutex);
    // The executor's destructor changes the generation under this lock, so
    // while it matches, `self` is alive.
    if (pending->generation != generation || !pending->snapshot) return;
    auto& clipboard = self->clipboard_;
    // Put back now, the user's content is what the terminal would paste
    // once the user says yes: into a shell, where it may run.
    if (self->terminal_asks(*pending)) {
      pacer->run_later(kRestoreRetry, [pending, self, pacer, generation, waited, front] {
        restore_when_taken(pending, self, pacer, generation, waited + kRestoreRetry, front);
      });
      return;
    }
    // Asked about, the terminal put the paste on the clipboard as its own,
    // the same text, not a copy of the user's (and pasted it from there if
    // the user said yes). A question answered before the first look here
    // was never seen, but left that copy all the same.
    const bool may_have_asked = pending->asked || pending->pasted_into != 0;
    const bool put_back_by_terminal = may_have_asked && clipboard.echoes_last_write();
    if (put_back_by_terminal) {
      clipboard.restore_snapshot(*pending->snapshot);
      pending->snapshot.reset();
      orvane_utils::log::debug(kExecutorRestoreTarget, "[Executor] Clipboard restored after the terminal's question");
      const bool hands_over = clipboard.hands_over();
      lock.unlock();
      hand_over_later(hands_over);
      return;
    }
    if (!clipboard.holds_last_write()) {
      pending->snapshot.reset();
      clipboard.forget_kept();
      orvane_utils::log::debug(kExecutorRestoreTarget,
                               "[Executor] Clipboard changed since the paste, not restored");
      return;
    }
    // A clipboard that cannot tell who took the paste is taken to have
    // been read.
    const auto takers = clipboard.takers();
    bool restore = self->taken_by(takers).value_or(true) || waited >= kStalledLimit;
    if (!restore && waited >= kRestoreLimit) {
      if (front.answered_at) {
        const auto busy_for = front.busy_since ? *front.answered_at - *front.busy_since : std::chrono::milliseconds{0};
        restore = waited - *front.answered_at >= wait_after_answer(busy_for);
      } else {
        // Asked under the lock, which keeps `self` alive: a next output or
        // the executor's end waits for the answer, only ever past the
        // usual limit.
        const auto before = pacer->now();
        const auto before_asking = waited;
        const auto answer = self->input_.ask_focused_application(kAnswerLimit);
        waited += std::chrono::duration_cast<std::chrono::milliseconds>(pacer->now() - before);
        if (answer == keyhook::FocusedAnswer::Answered) front.answered_at = waited;
        if (answer == keyhook::FocusedAnswer::Busy && !front.busy_since) front.busy_since = before_asking;
        // An application that cannot be asked is taken to have refused it.
        restore = answer == keyhook::FocusedAnswer::CannotAsk;
      }
    }
    // Read just now by a program that pastes what it read only after a
    // last look at the clipboard: put back at once, the paste would be
    // lost. Waited for once; a program reading on polls the clipboard.
    if (restore && !settled && takers && waited < kStalledLimit) {
      if (const auto last = self->readers_.last_known_read(*takers)) {
        const auto quiet = pacer->now() - *last;
        if (quiet < kQuietBeforeRestore) {
          const auto rest = std::chrono::ceil<std::chrono::milliseconds>(kQuietBeforeRestore - quiet);
          lock.unlock();
          pacer->run_later(rest, [pending = std::move(pending), self, pacer, generation, waited, front, rest] {
            restore_when_taken(pending, self, pacer, generation, waited + rest, front, true);
          });
          return;
        }
      }
    }
    if (restore) {
      if (takers) self->readers_.note(*takers, self->awaiting_reads_.load());
      clipboard.restore_snapshot(*pending->snapshot);
      pending->snapshot.reset();
      orvane_utils::log::debug(kExecutorRestoreTarget, "[Executor] Clipboard restored");
      const bool hands_over = clipboard.hands_over();
      lock.unlock();
      hand_over_later(hands_over);
      return;
    }
  }
  // Nobody has taken the paste yet: ask again a little later.
  pacer->run_later(kRestoreRetry, [pending = std::move(pending), self, pacer, generation, waited, front] {
    restore_when_taken(pending, self, pacer, generation, waited + kRestoreRetry, front);
  });
}

void Executor::hand_over(const std::shared_ptr<PendingRestore>& pending, Executor* self, std::uint64_t generation) {
  std::lock_guard lock(pending->mutex);
  // A later paste is on its way, and its restore hands over; or the
  // executor is gone (its destructor changes the generation under this
  // lock, so while it matches, `self` is alive).
  if (pending->generation != generation || pending->snapshot) return;
  self->clipboard_.hand_to_manager();
}

bool Executor::terminal_asks(PendingRestore& pending) {
  if (pending.pasted_into == 0) return false;
  const std::uint64_t front = ports_.front_window();
  if (front == 0 || front == pending.pasted_into) return false;
  if (pending.asked) {
    if (front == pending.asking) return true;
    // Yet another window: answered, or the user went elsewhere.
    pending.pasted_into = 0;
    return false;
  }
  // A window the terminal does not own is the user's move elsewhere.
  if (!ports_.terminal_asks(pending.pasted_into, front)) {
    pending.pasted_into = 0;
    return false;
  }
  orvane_utils::log::info(kExecutorRestoreTarget,
                          "[Executor] The terminal asks about the paste: the clipboard comes back once it is answered");
  // It has been told to ask since (a setting of its own).
  unasked_.forget(pending.pasted_into);
  pending.asking = front;
  pending.asked = true;
  return true;
}

}  // namespace tavrel_lib::keyboard::executor
