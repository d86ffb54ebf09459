#pragma once

// How a snippet goes into one application, as the user chose it in the
// settings: the key it pastes with, or typed key by key where it takes no
// paste. Applications without a choice of their own paste with the key
// that fits them (the expansion engine knows the terminals).

#include <array>
#include <string>
#include <string_view>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// The values of `pasteWith`: Control+V, Control+Shift+V, Shift+Insert, and
// the text typed key by key.
inline constexpr std::array<std::string_view, 4> kPasteWithValues = {"ctrlV", "ctrlShiftV", "shiftInsert",
                                                                     "typeKeys"};

struct AppPasteKey {
  // "app": the application, as the allow and block lists name one (its
  // window class, its executable's name or path).
  std::string app;
  // "pasteWith": one of `kPasteWithValues`; a stored value this build does
  // not know is read as it is, and the application pastes as if it had no
  // choice.
  std::string paste_with;

  bool operator==(const AppPasteKey&) const = default;
};

// Object form: both keys required. Array form: the two values.
json::Result<void> read_json(json::Reader& r, AppPasteKey& out);
void write_json(json::Writer& w, const AppPasteKey& value);
std::string describe_json(json::TypeScript& ts, const AppPasteKey*);

}  // namespace tvl_models
