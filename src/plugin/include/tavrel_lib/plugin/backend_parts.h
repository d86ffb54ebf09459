#pragma once

// What of the store a plug-in's back end reaches: the plug-in's snippet and
// files (the library), the settings (the folders its programs are unpacked
// in, the servers' ports and limits) and this machine's approval of the
// program it runs (a raw key). Made from a handle that is all three
// (tvl_db::Database), so that a caller passes its handle and the back end's
// files see only these concerns' headers, or from the three parts where the
// caller took each (a command's body).

#include <concepts>

#include "tvl_db/library.h"
#include "tvl_db/raw_keys.h"
#include "tvl_db/settings.h"

namespace tavrel_lib::plugin {

struct BackendParts {
  tvl_db::Library& library;
  tvl_db::Settings& settings;
  tvl_db::RawKeys& raw_keys;

  template <class Store>
    requires std::derived_from<Store, tvl_db::Library> &&
             std::derived_from<Store, tvl_db::Settings> && std::derived_from<Store, tvl_db::RawKeys>
  BackendParts(Store& store)  // NOLINT(google-explicit-constructor): a handle is its concerns
      : library(store), settings(store), raw_keys(store) {}
  // The three parts taken one by one, each of the same store.
  BackendParts(tvl_db::Library& its_library, tvl_db::Settings& its_settings,
               tvl_db::RawKeys& its_raw_keys)
      : library(its_library), settings(its_settings), raw_keys(its_raw_keys) {}
};

}  // namespace tavrel_lib::plugin
