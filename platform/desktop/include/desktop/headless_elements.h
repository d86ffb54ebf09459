#pragma once

// Accessible elements held in memory: tests build a tree of elements and
// say which program offers which windows, and count the reads made.

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "desktop/accessible_elements.h"

namespace desktop {

// An element whose every answer a test sets. Its children are read from
// `children_list`, cut as the port says.
class FakeElement final : public Element {
 public:
  explicit FakeElement(std::string id) : id_(std::move(id)) {}

  std::optional<std::string> name_value, identifier_value, role_value, subrole_value;
  std::optional<ElementExtents> extents_value;
  std::optional<bool> minimized_value, focused_value;
  std::vector<ElementRef> children_list;
  std::vector<std::vector<ElementRef>> other_lists_value;
  // How many times its children were asked for.
  std::atomic<int> children_reads{0};

  std::string identity() const override { return id_; }
  std::optional<std::string> name() override { return name_value; }
  std::optional<std::string> identifier() override { return identifier_value; }
  std::optional<std::string> role() override { return role_value; }
  std::optional<std::string> subrole() override { return subrole_value; }
  std::optional<ElementExtents> extents() override { return extents_value; }
  std::optional<bool> minimized() override { return minimized_value; }
  std::optional<bool> focused() override { return focused_value; }
  std::vector<ElementRef> children(std::size_t limit) override {
    ++children_reads;
    return cut(children_list, limit);
  }
  std::vector<std::vector<ElementRef>> other_lists(std::size_t limit) override {
    std::vector<std::vector<ElementRef>> out;
    for (const auto& list : other_lists_value) out.push_back(cut(list, limit));
    return out;
  }

 private:
  static std::vector<ElementRef> cut(const std::vector<ElementRef>& list, std::size_t limit) {
    return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(limit, list.size()))};
  }
  std::string id_;
};

class HeadlessElements final : public AccessibleElements {
 public:
  void set_available(bool available) { available_ = available; }
  void set_application(std::int32_t pid, ApplicationElements app) {
    std::lock_guard lock(mutex_);
    apps_[pid] = std::move(app);
  }
  // The process ids asked for, in order.
  std::vector<std::int32_t> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  bool available() override { return available_; }
  std::optional<ApplicationElements> application(std::int32_t pid) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(pid);
    const auto it = apps_.find(pid);
    if (it == apps_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::atomic<bool> available_{true};
  std::mutex mutex_;
  std::map<std::int32_t, ApplicationElements> apps_;
  std::vector<std::int32_t> asked_;
};

}  // namespace desktop
