#include "resources/string_table.h"

#include <array>

namespace mvx {

namespace {

// Index = id - 1. The texts are shown to users exactly as they stand,
// spelling included.
constexpr std::array<std::string_view, 14> kStrings = {
    "Error registering window class",
    "Window creation failed!",
    "Insufficient memory to proceed, close one or more windows to free allocated memory",
    "Error performing image decompression, insufficient memory, close one or more windows "
    "to free allocated memory",
    "Your are still on-line, are you sure you want to exit the program",
    "Unable to fulfill menu item request, possible data transmission error",
    "Unable to exit program at this moment, please try again",
    "Remote is not responding... Unable to fulfill menu item request",
    "Error carrier not detect, modem may be off-line",
    "Terminal mode is no longer available, you are no longer online",
    "You are running with a 16 color driver, Use 256 colors or more if a driver is available",
    "Unable to initialize Fractal Decompression engine",
    "File Transfer Failed",
    "File Successfully Transfered",
};

} // namespace

std::string_view loadString(int id) {
    if (id < kStringTableFirst || id > kStringTableLast) return {};
    return kStrings[static_cast<size_t>(id - 1)];
}

} // namespace mvx
