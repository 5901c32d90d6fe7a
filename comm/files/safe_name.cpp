#include "comm/files/safe_name.h"

namespace mvx {

std::optional<std::string> safeFileName(std::string_view senderName) {
    auto slash = senderName.find_last_of("/\\");
    if (slash != std::string_view::npos) senderName.remove_prefix(slash + 1);
    std::string name;
    for (char c : senderName) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) continue;
        if (name.empty() && c == '.') continue;
        name += c;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() > 255) name.resize(255);
    if (name.empty()) return std::nullopt;
    // The program's own files share the download directory: a sender must
    // not replace the line parameters, the dialing directory or the port
    // map (which could send the line to another host or device). The
    // manifest of owned files is hidden, and no name keeps a leading dot.
    for (const char* own : {"morvalix.cfg", "morvalix.trm", "morvalix.ports"})
        if (name == own) return std::nullopt;
    return name;
}

std::string printableName(std::string_view name) {
    constexpr size_t kLongest = 80;
    std::string out;
    for (char c : name.substr(0, kLongest)) {
        auto u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7f ? '?' : c;
    }
    if (name.size() > kLongest) out += "...";
    return out;
}

std::string refusedNameText(std::string_view senderName) {
    return "Refused the unusable file name \"" + printableName(senderName) + "\"";
}

} // namespace mvx
