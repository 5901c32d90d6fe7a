#pragma once
// The menus and the accelerator table of the frame, as tables. The window
// code builds its menu bar and shortcuts from these.

#include <span>
#include <string_view>

#include "resources/commands.h"

namespace mvx {

struct MenuItem {
    int command;
    std::string_view text; // with its & mnemonic
    bool grayed = false;
};

struct MenuPopup {
    std::string_view title;
    std::span<const MenuItem> items;
};

struct MenuTable {
    std::string_view name;
    std::span<const MenuPopup> popups;
};

// Menu 1, "MORVALIX": terminal mode.
const MenuTable& terminalMenu();
// Menu 2, "IMAGES": remote menu and images.
const MenuTable& imagesMenu();

// The popup of the menu bar (counting from 0) that lists the MDI windows.
inline constexpr int kWindowListPopup = 2;

struct Accelerator {
    char key; // a letter typed with Alt held
    int command;
};

// The accelerator table "MainAccel".
std::span<const Accelerator> mainAccelerators();

} // namespace mvx
