#pragma once
// The toolbar pictures and the program's icon. We draw them ourselves with
// QPainter the first time they are asked for, in the 16 colours of the
// period's displays.

#include <QIcon>
#include <QPixmap>

#include <array>
#include <string_view>

namespace mvx {

inline constexpr int kToolbarPictureWidth = 64;
inline constexpr int kToolbarPictureHeight = 32;

// The eight toolbar pictures in load order: for each button its raised
// picture, then its pressed one.
inline constexpr std::array<std::string_view, 8> kToolbarPictureNames = {
    "CommUp",   "CommDn",   "PhoneUpOffline", "PhoneDnOffline",
    "SelectUp", "SelectDn", "ZoomUp",         "ZoomDn",
};

// A 64x32 toolbar picture by name; a null pixmap for an unknown name.
QPixmap loadPicture(std::string_view name);

// The program's icon "morvwin", drawn at size x size pixels; a null pixmap
// for any other name.
QPixmap loadIconPicture(std::string_view name, int size);
QIcon programIcon();

} // namespace mvx
