#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "orvane_utils/log.h"
#include "orvane_utils/thread_name.h"
#include "executor.h"
#include "tavrel_lib/keyboard/executor_action.h"

namespace tavrel_lib::keyboard {

std::string_view to_string(InsertOutcome outcome) {
  switch (outcome) {
    case InsertOutcome::Inserted:
      return "Inserted";
    case InsertOutcome::CopiedFallback:
      return "CopiedFallback";
    case InsertOutcome::SecureInput:
      return "SecureInput";
  }
  return "Inserted";
}

namespace executor {
namespace {

constexpr std::string_view kExecutorQueueTarget = "tavrel_lib::keyboard::executor";

bool holds_keys(const ExecutorAction& action) {
  return std::visit(
      [](const auto& a) {
        if constexpr (requires { a.hold; }) {
          return a.hold != nullptr;
        } else {
          return false;
        }
      },
      action);
}

}  // namespace

std::optional<ExecutorAction> ActionOrder::next(tvl_runtime::Channel<ExecutorAction>& queue,
                                                Executor& executor) {
  std::optional<ExecutorAction> action;
  if (!ready_.empty()) {
    action = std::move(ready_.front());
    ready_.pop_front();
  } else {
    action = queue.recv();
  }
  // Output put back behind an expansion is asked again when its turn comes:
  // the keys that expansion held, given back as it ended, may have
  // completed another abbreviation, typed before this output too.
  if (!action || !executor.yields_to_started_expansion(*action)) return action;
  // Everything in the queue came after what is put back already.
  bool stopped = std::any_of(ready_.begin(), ready_.end(),
                             [](const ExecutorAction& a) { return std::holds_alternative<action::Stop>(a); });
  std::deque<ExecutorAction> first;
  while (auto queued = queue.try_recv()) {
    stopped = stopped || std::holds_alternative<action::Stop>(*queued);
    if (!stopped && holds_keys(*queued)) {
      first.push_back(std::move(*queued));
    } else {
      ready_.push_back(std::move(*queued));
    }
  }
  if (first.empty()) return action;
  orvane_utils::log::debug(kExecutorQueueTarget,
                           "[Executor] {} expansion(s) of keys typed earlier go first",
                           first.size());
  ready_.push_front(std::move(*action));
  while (first.size() > 1) {
    ready_.push_front(std::move(first.back()));
    first.pop_back();
  }
  return std::move(first.front());
}

ExecutorQueue::~ExecutorQueue() { shutdown(); }

void ExecutorQueue::loop() {
  orvane_utils::name_this_thread("tvl-executor");
  orvane_utils::log::info(kExecutorQueueTarget, "[Executor] Executor thread started");
  for (;;) {
    auto action = order_.next(queue_, executor_);
    if (!action) {
      orvane_utils::log::error(kExecutorQueueTarget, "[Executor] Channel error: {}", "the queue is closed");
      break;
    }
    if (std::holds_alternative<action::Stop>(*action)) {
      orvane_utils::log::info(kExecutorQueueTarget, "[Executor] Received stop signal");
      break;
    }
    executor_.handle(std::move(*action));
  }
  // Nothing queued behind the end is carried out.
  queue_.close();
  orvane_utils::log::info(kExecutorQueueTarget, "[Executor] Executor thread exiting");
}

bool ExecutorQueue::send(ExecutorAction action) {
  {
    std::lock_guard lock(mutex_);
    if (!started_) {
      started_ = true;
      orvane_utils::log::info(kExecutorQueueTarget, "[Executor] Starting executor thread...");
      thread_ = std::thread([this] { loop(); });
    }
  }
  if (!queue_.send(std::move(action))) {
    orvane_utils::log::error(kExecutorQueueTarget, "[Executor] Failed to send action: {}", "the queue is closed");
    return false;
  }
  return true;
}

std::expected<void, KeyboardError> ExecutorQueue::type_text(std::string text, std::size_t delete_count,
                                                           bool paste_clipboard) {
  auto done = std::make_shared<std::promise<std::expected<void, KeyboardError>>>();
  auto typed = done->get_future();
  send(action::TypeText{std::move(done), std::move(text), nullptr, delete_count, paste_clipboard});
  try {
    return typed.get();
  } catch (const std::future_error&) {
    return std::unexpected(KeyboardError{KeyboardError::Kind::Simulation, "the executor is not running"});
  }
}

InsertOutcome ExecutorQueue::insert_voice_text(std::string text, std::chrono::milliseconds wait) {
  using Claim = action::VoiceInsert::Claim;
  auto reply = std::make_shared<tvl_runtime::Channel<InsertOutcome>>(1);
  auto claim = std::make_shared<std::atomic<Claim>>(Claim::Queued);
  const std::string fallback = text;
  const bool queued = send(action::VoiceInsert{.reply = reply, .text = std::move(text), .claim = claim});
  if (queued) {
    if (const auto outcome = reply->recv_for(wait)) return *outcome;
  }
  auto expected = Claim::Queued;
  if (!queued || claim->compare_exchange_strong(expected, Claim::Withdrawn)) {
    orvane_utils::log::warn(kExecutorQueueTarget, "[Executor] voice insertion not started within {} ms: copied",
                            wait.count());
    (void)executor_.copy_text_fallback(fallback);
    return InsertOutcome::CopiedFallback;
  }
  // Started: the paste is under way and answers shortly.
  return reply->recv_for(wait).value_or(InsertOutcome::CopiedFallback);
}

void ExecutorQueue::shutdown() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    // A queue that never ran must still refuse later actions.
    started_ = true;
    thread = std::move(thread_);
  }
  if (!thread.joinable()) {
    queue_.close();
    return;
  }
  executor_.stop_waiting();
  (void)queue_.send(action::Stop{});
  thread.join();
}

}  // namespace executor
}  // namespace tavrel_lib::keyboard
