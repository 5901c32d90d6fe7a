// The three loaders on arbitrary received files. The first byte picks the
// file kind and whether the rest is taken as a packed file as it arrived
// or as plain contents that are masked and packed first (so that the
// record reading sees every kind of content, valid headers included).

#include "remote/lzhuf.h"
#include "remote/menu_data.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Dirs {
    std::string root, recv, temp;
    Dirs() {
        root = (std::filesystem::temp_directory_path() /
                ("mvx-menu-fuzz-" + std::to_string(::getpid())))
                   .string();
        recv = root + "/recv";
        temp = root + "/tmp";
        std::filesystem::create_directories(recv);
        std::filesystem::create_directories(temp);
    }
    ~Dirs() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Dirs dirs;
    if (size == 0) return 0;
    int kind = data[0] % 3;
    bool plain = (data[0] & 0x80) != 0;
    std::vector<std::uint8_t> body(data + 1, data + size);
    if (plain) {
        if (kind == 0 && body.size() >= 9) {
            // Give most plain config files a valid magic.
            if ((data[0] & 0x40) != 0) std::copy(mvx::kMagic, mvx::kMagic + 9, body.begin());
        }
        mvx::maskBytes(body);
        std::vector<std::uint8_t> packed;
        if (mvx::packBytes(body, packed) != 0) packed.assign(4, 0);
        body.swap(packed);
    }
    const char* names[] = {"config.bbs", "area.000", "dir000.000"};
    std::string path = dirs.recv + "/" + names[kind];
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);

    mvx::MenuDirectories where;
    where.DATA_DIRECTORY = dirs.recv;
    where.TEMP_DIR = dirs.temp;
    where.ownFilesOnly = false;
    mvx::MenuFiles files(where);
    static mvx::DATALIST list;
    int rc = kind == 0   ? files.LOADAREA(names[kind], list, 800)
             : kind == 1 ? files.LOADDIR(names[kind], list, 800)
                         : files.LOADFILE(names[kind], list, 800);
    std::size_t total = 0;
    for (int i = 0; i < list.AREACOUNT; ++i) total += list.AREAS[i]->text().size();
    for (int i = 0; i < list.DIRCOUNT; ++i) total += list.DIRS[i]->text().size();
    for (int i = 0; i < list.FILECOUNT; ++i) {
        total += list.FILES[i]->text().size() + list.FILES[i]->baseName().size();
        if (auto name = list.FILES[i]->fileName(".fif"))
            if (name->find('/') != std::string::npos) std::abort();
    }
    // A failed load leaves its list empty.
    if (rc != 0 && (list.AREACOUNT | list.DIRCOUNT | list.FILECOUNT) != 0) std::abort();
    if (total > 800u * (65 + 13)) std::abort();
    mvx::FREEDATALIST(list);
    return 0;
}
