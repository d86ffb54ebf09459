#pragma once

// The program's lister: the desktop's entries (XDG ".desktop" files, each
// listed by its file), their icons found in the desktop's icon theme
// through the shell, started as the desktop starts them; a bundle asked
// about by its path is read as one.

#include <memory>

#include "tavrel_lib/apps/app_list.h"

namespace shell {
class App;
}

namespace tavrel_lib::apps {

// Icons are looked for at this size in the theme.
inline constexpr int kThemeIconSize = 64;

// `app` outlives the lister.
std::shared_ptr<AppLister> make_desktop_lister(shell::App& app);

}  // namespace tavrel_lib::apps
