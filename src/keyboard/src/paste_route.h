#pragma once

// The route an engine's pastes take (`input::PasteRoute`), as the program
// gives it: the key of the application in front, chosen from the stored
// settings' `pasteKeys` else by its kind; PRIMARY through `clipboard`,
// whose PRIMARY must be set; the clipboard's text where a paste is typed.

#include <memory>

#include "tavrel_lib/keyboard/clipboard.h"
#include "tavrel_lib/keyboard/input.h"

namespace desktop {
class Workspace;
}
namespace tvl_db {
class Database;
}

namespace tavrel_lib::keyboard {

// `clipboard` must outlive `input`'s pastes.
void route_pastes(input::Input& input, clipboard::Clipboard& clipboard, std::shared_ptr<desktop::Workspace> workspace,
                  std::shared_ptr<tvl_db::Database> db);

}  // namespace tavrel_lib::keyboard
