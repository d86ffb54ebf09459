#include "shell/resources.h"

namespace shell {

ResourceId Resources::add(std::string_view window, std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // Numbers are not reused while the process lives, so a stale number a
  // page still holds never reaches a newer resource.
  const ResourceId id = next_++;
  held_.emplace(id, Held{std::string(window), std::move(resource)});
  return id;
}

std::shared_ptr<Resource> Resources::find(std::string_view window, ResourceId id) const {
  std::lock_guard lock(mutex_);
  const auto it = held_.find(id);
  if (it == held_.end() || it->second.window != window) return nullptr;
  return it->second.resource;
}

std::vector<std::pair<ResourceId, std::shared_ptr<Resource>>> Resources::of_window(
    std::string_view window) const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<ResourceId, std::shared_ptr<Resource>>> out;
  for (const auto& [id, held] : held_) {
    if (held.window == window) out.emplace_back(id, held.resource);
  }
  return out;
}

std::expected<void, std::string> Resources::close(std::string_view window, ResourceId id) {
  std::shared_ptr<Resource> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  const auto it = held_.find(id);
  if (it == held_.end() || it->second.window != window) return std::unexpected(invalid(id));
  dropped = std::move(it->second.resource);
  held_.erase(it);
  return {};
}

void Resources::close_window(std::string_view window) {
  std::vector<std::shared_ptr<Resource>> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->second.window == window) {
      dropped.push_back(std::move(it->second.resource));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

void Resources::clear() {
  std::map<ResourceId, Held> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(held_);
  }
}

std::string Resources::invalid(ResourceId id) {
  return "resource id " + std::to_string(id) + " is invalid";
}

}  // namespace shell
