#include "resources/menus.h"

#include <array>

namespace mvx {

namespace {

constexpr std::array<MenuItem, 3> kFileItems = {{
    {kCmdOpen, "Open...", true},
    {kCmdAbout, "&About"},
    {kCmdExit, "E&xit"},
}};

constexpr std::array<MenuItem, 3> kCommunicationsItems = {{
    {kCmdDialPhone, "&Dial Phone"},
    {kCmdHangUpPhone, "&HangUp Phone"},
    {kCmdLineParameters, "Line &Parameters"},
}};

constexpr std::array<MenuItem, 6> kReceiveItems = {{
    {kCmdReceiveXmodem, "XModem"},
    {kCmdReceiveYmodem, "XModem G"},
    {kCmdReceiveYmodem, "YModem"},
    {kCmdReceiveYmodemG, "YModem G"},
    {kCmdReceiveZmodem, "ZModem"},
    {kCmdReceiveKermit, "Kermit"},
}};

constexpr std::array<MenuItem, 6> kSendItems = {{
    {kCmdSendXmodem, "XModem"},
    {kCmdSendXmodem1K, "XModem 1K"},
    {kCmdSendYmodem, "YModem"},
    {kCmdSendYmodemG, "YModem G"},
    {kCmdSendZmodem, "ZModem"},
    {kCmdSendKermit, "Kermit"},
}};

constexpr std::array<MenuItem, 2> kImageItems = {{
    {kCmdZoom, "&Zoom"},
    {kCmdAttributes, "&Attributes"},
}};

constexpr std::array<MenuItem, 3> kWindowItems = {{
    {kCmdTile, "&Tile"},
    {kCmdCascade, "&Cascade"},
    {kCmdCloseAll, "C&loseAll"},
}};

constexpr std::array<MenuItem, 2> kRemoteItems = {{
    {kCmdActivateMenu, "&Activate Menu"},
    {kCmdTerminalMode, "&Terminal Mode"},
}};

constexpr std::array<MenuPopup, 4> kTerminalPopups = {{
    {"&File", kFileItems},
    {"&Communications", kCommunicationsItems},
    {"&Receive Files", kReceiveItems},
    {"&Send Files", kSendItems},
}};

constexpr std::array<MenuPopup, 4> kImagesPopups = {{
    {"&File", kFileItems},
    {"&Image", kImageItems},
    {"&Window", kWindowItems},
    {"&Remote Menu", kRemoteItems},
}};

constexpr MenuTable kTerminalMenu{"MORVALIX", kTerminalPopups};
constexpr MenuTable kImagesMenu{"IMAGES", kImagesPopups};

constexpr std::array<Accelerator, 6> kMainAccel = {{
    {'d', kCmdDialPhone},
    {'a', kCmdActivateMenu},
    {'t', kCmdTerminalMode},
    {'p', kCmdLineParameters},
    {'h', kCmdHangUpPhone},
    {'x', kCmdExit},
}};

} // namespace

const MenuTable& terminalMenu() {
    return kTerminalMenu;
}
const MenuTable& imagesMenu() {
    return kImagesMenu;
}
std::span<const Accelerator> mainAccelerators() {
    return kMainAccel;
}

} // namespace mvx
