#include "shell/resources.h"

#include <map>
#include <mutex>

namespace shell {

struct Resources::Table {
  struct Held {
    std::string window;
    std::shared_ptr<Resource> resource;
  };
  std::mutex mutex;
  std::map<ResourceId, Held> held;
  ResourceId next = 1;
};

Resources::Resources() : table_(std::make_unique<Table>()) {}

Resources::~Resources() = default;

ResourceId Resources::add(std::string_view window, std::shared_ptr<Resource> resource) {
  std::lock_guard lock(table_->mutex);
  // Numbers are not reused while the process lives, so a stale number a
  // page still holds never reaches a newer resource.
  const ResourceId id = table_->next++;
  table_->held.emplace(id, Table::Held{std::string(window), std::move(resource)});
  return id;
}

std::shared_ptr<Resource> Resources::find(std::string_view window, ResourceId id) const {
  std::lock_guard lock(table_->mutex);
  const auto it = table_->held.find(id);
  if (it == table_->held.end() || it->second.window != window) return nullptr;
  return it->second.resource;
}

std::vector<std::pair<ResourceId, std::shared_ptr<Resource>>> Resources::of_window(
    std::string_view window) const {
  std::lock_guard lock(table_->mutex);
  std::vector<std::pair<ResourceId, std::shared_ptr<Resource>>> out;
  for (const auto& [id, held] : table_->held) {
    if (held.window == window) out.emplace_back(id, held.resource);
  }
  return out;
}

std::expected<void, std::string> Resources::close(std::string_view window, ResourceId id) {
  std::shared_ptr<Resource> dropped;  // released outside the lock
  std::lock_guard lock(table_->mutex);
  const auto it = table_->held.find(id);
  if (it == table_->held.end() || it->second.window != window) return std::unexpected(invalid(id));
  dropped = std::move(it->second.resource);
  table_->held.erase(it);
  return {};
}

void Resources::close_window(std::string_view window) {
  std::vector<std::shared_ptr<Resource>> dropped;  // released outside the lock
  std::lock_guard lock(table_->mutex);
  for (auto it = table_->held.begin(); it != table_->held.end();) {
    if (it->second.window == window) {
      dropped.push_back(std::move(it->second.resource));
      it = table_->held.erase(it);
    } else {
      ++it;
    }
  }
}

void Resources::clear() {
  std::map<ResourceId, Table::Held> dropped;
  {
    std::lock_guard lock(table_->mutex);
    dropped.swap(table_->held);
  }
}

std::string Resources::invalid(ResourceId id) {
  return "resource id " + std::to_string(id) + " is invalid";
}

}  // namespace shell
