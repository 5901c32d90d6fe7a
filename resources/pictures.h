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

// The list windows' pointer mark "LBoxPtr" and the colour of its picture
// that is copied as transparent (aqua).
inline constexpr int kListPointerWidth = 27;
inline constexpr int kListPointerHeight = 13;
inline constexpr QRgb kListPointerTransparent = 0xFF00FFFF;

// A picture by name: a 64x32 toolbar picture, or the pointer mark
// "LBoxPtr"; a null pixmap for an unknown name.
QPixmap loadPicture(std::string_view name);

// A raised 3D button face of width x height, as the period's controls drew
// their buttons (the list windows put the pointer mark on two of them).
QPixmap makeButtonFace(int width, int height);

// The program's icon "morvwin", drawn at size x size pixels; a null pixmap
// for any other name.
QPixmap loadIconPicture(std::string_view name, int size);
QIcon programIcon();

} // namespace mvx
