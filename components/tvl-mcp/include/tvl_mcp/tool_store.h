#pragma once

// What of the store a tool reaches: the library, the clipboard history and
// the settings. Made from a handle that is all three (tvl_db::Database)
// where the handle is whole, so that a caller passes its handle and the
// tools see only these concerns' headers, or from the three parts where
// the caller took each (a command's body).

#include <concepts>

#include "tvl_db/clipboard_history.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"

namespace tvl_mcp {

struct ToolStore {
  tvl_db::Library& library;
  tvl_db::ClipboardHistory& clipboard;
  tvl_db::Settings& settings;

  template <class Store>
    requires std::derived_from<Store, tvl_db::Library> && std::derived_from<Store, tvl_db::ClipboardHistory> &&
             std::derived_from<Store, tvl_db::Settings>
  ToolStore(Store& store)  // NOLINT(google-explicit-constructor): a handle is its concerns
      : library(store), clipboard(store), settings(store) {}
  // The three parts taken one by one, each of the same store.
  ToolStore(tvl_db::Library& its_library, tvl_db::ClipboardHistory& its_clipboard,
            tvl_db::Settings& its_settings)
      : library(its_library), clipboard(its_clipboard), settings(its_settings) {}
};

}  // namespace tvl_mcp
