#pragma once

// Objects pages hold by number between calls: open files, line readers,
// images, menus, tray icons, updates found. Each belongs to the page that
// made it, named by the label of its web view (`page_label`); to every
// other page its number does not exist, so one page can neither use nor
// close another page's file, whether it is in another window or laid over
// the same one.
//
// Thread safety: every member may be called from any thread. A resource
// handed out stays alive while the caller holds it, even when it is closed
// meanwhile.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
};

class Resources {
 public:
  Resources();
  ~Resources();
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  // Keeps `resource` for the page `page`; returns its number (never 0).
  ResourceId add(std::string_view page, std::shared_ptr<Resource> resource);

  // The resource `id` of `page`, when it is a T. Fails with
  // `invalid(id)` for a number that is closed, another page's, or of
  // another kind.
  template <typename T>
  std::expected<std::shared_ptr<T>, std::string> get(std::string_view page, ResourceId id) const {
    auto any = find(page, id);
    auto typed = std::dynamic_pointer_cast<T>(any);
    if (!typed) return std::unexpected(invalid(id));
    return typed;
  }

  // Every resource of `page` that is a T, with its number, in order.
  template <typename T>
  std::vector<std::pair<ResourceId, std::shared_ptr<T>>> all(std::string_view page) const {
    std::vector<std::pair<ResourceId, std::shared_ptr<T>>> out;
    for (auto& [id, any] : of_window(page)) {
      if (auto typed = std::dynamic_pointer_cast<T>(any)) out.emplace_back(id, std::move(typed));
    }
    return out;
  }

  // Forgets resource `id` of `page`; fails with `invalid(id)` as `get`.
  std::expected<void, std::string> close(std::string_view page, ResourceId id);

  // Forgets every resource of `page`: it shows another page now.
  void close_window(std::string_view page);

  // Forgets every resource; the application does this first when it ends,
  // while everything a resource's destructor may touch still exists.
  void clear();

  // "resource id 7 is invalid"
  static std::string invalid(ResourceId id);

 private:
  std::shared_ptr<Resource> find(std::string_view window, ResourceId id) const;
  std::vector<std::pair<ResourceId, std::shared_ptr<Resource>>> of_window(std::string_view window) const;

  struct Table;
  const std::unique_ptr<Table> table_;
};

}  // namespace shell
