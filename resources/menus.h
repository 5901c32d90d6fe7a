#pragma once
// The menus and the accelerator table of the frame, as tables. The window
// code builds its menu bar and shortcuts from these.

#include <span>
#include <string_view>

namespace mvx {

// Command numbers of the menus, the accelerators and the toolbar.
enum Command : int {
    kCmdOpen = 101,
    kCmdCascade = 102,
    kCmdAbout = 103,
    kCmdCloseAll = 104,
    kCmdExit = 105,
    kCmdTile = 107,
    kCmdOpenImage = 108,
    kCmdActivateMenu = 205,
    kCmdTerminalMode = 210,
    kCmdZoom = 211,
    kCmdAttributes = 212,
    kCmdReceiveXmodem = 400,
    kCmdReceiveXmodemG = 401,
    kCmdReceiveYmodem = 401,
    kCmdReceiveYmodemG = 402,
    kCmdReceiveZmodem = 403,
    kCmdReceiveKermit = 404,
    kCmdSendXmodem = 501,
    kCmdSendYmodem = 502,
    kCmdSendZmodem = 503,
    kCmdSendKermit = 504,
    kCmdSendXmodem1K = 505,
    kCmdSendYmodemG = 506,
    kCmdDialPhone = 601,
    kCmdHangUpPhone = 602,
    kCmdLineParameters = 603,
    kCmdFetchMenuItem = 2024, // WM_FETCHMENUITEM
    kCmdWindowListFirst = 10000,
};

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
