// morvalix-pack: the menu files' packer and mask on the command line.
//   morvalix-pack pack IN OUT      LZHUF-pack a file
//   morvalix-pack unpack IN OUT    unpack it again
//   morvalix-pack mask IN OUT      XOR with the menu mask from offset 0 (its own inverse)
//   morvalix-pack menu FILE        unpack, unmask and list a config.bbs, area or dir file

#include "morvalix_version.h"
#include "remote/encrypt_mask.h"
#include "remote/lzhuf.h"
#include "remote/menu_data.h"
#include "tools/command_line.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace mvx;

int fail(const std::string& message) {
    std::fprintf(stderr, "morvalix-pack: %s\n", message.c_str());
    return 1;
}

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Why a file is not usable as input, or the empty text when it is.
std::string inputProblem(const std::string& path) {
    std::error_code ec;
    // With ec passed, a failing lookup does not throw; it counts as a file that does not exist.
    if (!fs::exists(path, ec)) return path + ": no such file";
    // Tested before the open, because on Linux fopen can open a directory for reading and the
    // error would appear only at the first read.
    if (fs::is_directory(path, ec)) return path + ": is a directory";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return systemError("cannot read", path);
    std::fclose(f);
    return {};
}

// Turns the failure recorded by the latest decode into a message, so it has to be called before
// another decode replaces that record.
std::string decodeProblem(const std::string& path) {
    switch (lastDecodeFailure()) {
    case Lzhuf::DecodeFailure::NoHeader:
        return path + ": not a packed file (shorter than the 4-byte length header)";
    case Lzhuf::DecodeFailure::ZeroLength:
        return path + ": the header gives a length of 0 (an empty file cannot be packed)";
    case Lzhuf::DecodeFailure::Truncated:
        return path + ": the packed data ends before the length its header gives";
    case Lzhuf::DecodeFailure::ReadError: return path + ": read error";
    // These two do not point to a fault in the packed input, so they share the message about the
    // output below.
    case Lzhuf::DecodeFailure::WriteError:
    case Lzhuf::DecodeFailure::None: break;
    }
    return "cannot write the unpacked file";
}

// Where the result goes. A regular file (or a new name, or a link to a
// regular file) gets a temporary file beside it that takes its name only
// when it is complete: a failed run leaves an existing OUT as it was, and
// IN may be OUT. Anything else (a device, a FIFO, a terminal, a link to
// one of those) is written straight through, since renaming over it would
// put a plain file where the device or the link was.
class Output {
public:
    // Reports failure through ok(), with the reason left in errno for systemError.
    explicit Output(const std::string& out) {
        std::error_code ec;
        const fs::file_status st = fs::status(out, ec); // through any links
        if (fs::is_directory(st)) {
            // No system call has failed at this point, so errno is set by hand to give the
            // caller's message its reason.
            errno = EISDIR;
            return;
        }
        if (fs::exists(st) && !fs::is_regular_file(st)) {
            // The target exists, so O_CREAT is not needed. temp_ stays empty, which tells commit
            // and the destructor that there is nothing to rename or remove.
            fd_ = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
            return;
        }
        // A link to a regular file stays a link: the file it names is replaced.
        fs::path target = out;
        if (fs::exists(st) && fs::is_symlink(fs::symlink_status(out, ec))) {
            fs::path resolved = fs::canonical(out, ec);
            if (!ec) target = resolved;
        }
        // The temporary file lies in the target's own directory because rename cannot cross file
        // systems. For data/area.001 the pattern is data/.area.001.XXXXXX, and a bare area.001
        // gives ./.area.001.XXXXXX.
        fs::path dir = target.parent_path();
        std::string pattern =
            (dir.empty() ? fs::path(".") : dir) / ("." + target.filename().string() + ".XXXXXX");
        // mkostemp writes the name it chose over the X characters, so it needs a writable copy
        // that ends in a zero byte.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            // Set only once the file exists, so the destructor cannot remove a name that was not
            // created here.
            temp_ = buf.data();
            final_ = target.string();
        }
    }
    // Without a successful commit this is the clean-up: the descriptor is closed and the temporary
    // file removed, so every early return of the callers leaves OUT's old content in place.
    ~Output() {
        if (fd_ >= 0) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Ends the output: a temporary file takes OUT's name, with the
    // permissions a newly created file would have.
    bool commit() {
        // The descriptor is given up before closing, so the destructor does not close the same
        // number again, even when close fails.
        int fd = fd_;
        fd_ = -1;
        // Some file systems report a failed write only at close, so an error here must stop the
        // rename.
        if (::close(fd) != 0) return false;
        if (temp_.empty()) return true;
        // The mask can be read only by setting it, so it is put back at once. mkostemp creates the
        // file for its owner alone; with a mask of 022, chmod makes it 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        if (::chmod(temp_.c_str(), 0666 & ~mask) != 0) return false;
        if (::rename(temp_.c_str(), final_.c_str()) != 0) return false;
        // The temporary name is gone after the rename. If chmod or rename failed, temp_ is still
        // set and the destructor removes the file.
        temp_.clear();
        return true;
    }

private:
    int fd_ = -1;
    std::string temp_;  // the temporary file, while there is one
    std::string final_; // the name it takes
};

// One of the packer's stream calls from IN into OUT.
int runCoder(const std::string& in, const std::string& out, int (*code)(int, int)) {
    // IN stays open on its old content while the result is built, so when IN is also OUT, a
    // regular file is replaced only after it has been read.
    int src = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0) return fail(systemError("cannot read", in));
    Output output(out);
    const int rc = output.ok() ? code(src, output.fd()) : -1;
    ::close(src);
    if (!output.ok()) return fail(systemError("cannot create", out));
    if (rc != 0) {
        // The function passed in decides the wording. A failed unpack is blamed on IN unless
        // writing failed; other failures name OUT and take their reason from errno.
        if (code == unpackStream && lastDecodeFailure() != Lzhuf::DecodeFailure::WriteError)
            return fail(decodeProblem(in));
        return fail(systemError(code == unpackStream ? "cannot write" : "cannot pack into", out));
    }
    if (!output.commit()) return fail(systemError("cannot write", out));
    return 0;
}

int runPack(const std::string& in, const std::string& out) {
    if (auto p = inputProblem(in); !p.empty()) return fail(p);
    std::error_code ec;
    // When the size cannot be found out, ec is set and the file goes to the packer without this
    // check.
    if (fs::file_size(in, ec) == 0 && !ec)
        return fail(in + ": the file is empty (an empty file cannot be packed)");
    return runCoder(in, out, packStream);
}

int runUnpack(const std::string& in, const std::string& out) {
    if (auto p = inputProblem(in); !p.empty()) return fail(p);
    return runCoder(in, out, unpackStream);
}

int runMask(const std::string& in, const std::string& out) {
    if (auto p = inputProblem(in); !p.empty()) return fail(p);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> src(std::fopen(in.c_str(), "rb"), std::fclose);
    if (!src) return fail(systemError("cannot read", in));
    Output output(out);
    if (!output.ok()) return fail(systemError("cannot create", out));
    std::vector<std::uint8_t> block(1 << 16);
    // The position in the mask, carried from block to block: maskBytes takes the offset for the
    // first byte and returns the one to go on with. Starting again at 0 for each block would make
    // the result depend on the block size.
    std::size_t where = 0;
    for (;;) {
        std::size_t n = std::fread(block.data(), 1, block.size(), src.get());
        if (n == 0) break;
        where = maskBytes(std::span(block).first(n), where);
        for (std::size_t done = 0; done < n;) {
            ssize_t w = ::write(output.fd(), block.data() + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            // Returning here destroys output, which drops the unfinished temporary file, and src
            // closes the input.
            if (w <= 0) return fail(systemError("cannot write", out));
            done += static_cast<std::size_t>(w);
        }
    }
    // fread returns 0 at the end of the file and on an error alike. The two are told apart before
    // commit, so that a half-read input does not replace OUT.
    if (std::ferror(src.get())) return fail(systemError("cannot read", in));
    if (!output.commit()) return fail(systemError("cannot write", out));
    return 0;
}

// ---- menu --------------------------------------------------------------------

enum class Kind { Config, Area, Dir };

std::optional<Kind> kindFromName(std::string name) {
    // Names are compared in lower case, so AREA.001 is an area file. The cast matters because
    // tolower is undefined for negative char values.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The configuration file must match as a whole, while the other two kinds are told by how the
    // name begins: dir001.002 is a Dir.
    if (name == kConfigFileName) return Kind::Config;
    if (name.starts_with("area.")) return Kind::Area;
    if (name.starts_with("dir")) return Kind::Dir;
    return std::nullopt;
}

// A record text as a C-like quoted string; bytes outside printable ASCII
// are shown as escapes.
std::string quoted(std::string_view text, std::size_t fieldSize) {
    std::string out = "\"";
    // Taken as unsigned so that a byte such as 0xE9 prints as \xE9 and is not widened to a
    // negative number.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    out += '"';
    // A text as long as its field leaves no room for a zero byte, which the listing points out.
    if (text.size() == fieldSize) out += " (no terminating zero)";
    return out;
}

int runMenu(const std::string& file, const std::string& kindOption) {
    if (auto p = inputProblem(file); !p.empty()) return fail(p);
    fs::path path(file);
    std::string name = path.filename().string();
    std::optional<Kind> kind;
    // An explicit --kind wins over the name; without the option the text matches none of these and
    // the name decides.
    if (kindOption == "config")
        kind = Kind::Config;
    else if (kindOption == "area")
        kind = Kind::Area;
    else if (kindOption == "dir")
        kind = Kind::Dir;
    else
        kind = kindFromName(name);
    if (!kind)
        return fail(file + ": cannot tell the kind of menu file from its name "
                           "(config.bbs, area.NNN or dirAAA.DDD); give --kind");

    MenuDirectories dirs;
    // The loaders take a bare name, so the directory part is handed over separately; a file given
    // without one is looked up in the current directory.
    dirs.DATA_DIRECTORY = path.has_parent_path() ? path.parent_path().string() : ".";
    dirs.ownFilesOnly = false; // the file named, whoever made it
    MenuFiles files(dirs);
    auto list = std::make_unique<DATALIST>();
    int rc = 1;
    // Each kind of file lists the level below it: the configuration holds areas, an area file
    // holds directories and a dir file holds the file entries. That is why the loader's name
    // differs from the kind.
    switch (*kind) {
    case Kind::Config: rc = files.LOADAREA(name, *list, kDataListMax); break;
    case Kind::Area: rc = files.LOADDIR(name, *list, kDataListMax); break;
    case Kind::Dir: rc = files.LOADFILE(name, *list, kDataListMax); break;
    }
    if (rc != 0) {
        // A recorded decode failure explains the error best, so it is asked for first. Without one
        // the unpacking itself worked, and the fault lies in what was unpacked.
        if (lastDecodeFailure() != Lzhuf::DecodeFailure::None) return fail(decodeProblem(file));
        if (*kind == Kind::Config)
            return fail(file + ": the header's magic text is not \"" + std::string(kMagic) +
                        "\" (not a menu file, or masked with another mask)");
        return fail(file + ": cannot read the unpacked copy");
    }

    switch (*kind) {
    case Kind::Config: {
        std::printf("%s: menu header, magic \"%s\", %d area%s\n", name.c_str(), kMagic,
                    list->AREACOUNT, list->AREACOUNT == 1 ? "" : "s");
        std::printf("header bytes 9..148:");
        // A new row starts at every index divisible by 20, the first included, so the bytes stand
        // below the heading.
        for (std::size_t i = 0; i < sizeof files.HEADER_CFG.REST; ++i)
            std::printf("%s%02X", i % 20 == 0 ? "\n  " : " ", files.HEADER_CFG.REST[i]);
        std::printf("\n");
        for (int i = 0; i < list->AREACOUNT; ++i)
            std::printf("area %03d: %s\n", i,
                        quoted(list->AREAS[i]->text(), sizeof list->AREAS[i]->TEXT).c_str());
        break;
    }
    case Kind::Area:
        std::printf("%s: %d director%s\n", name.c_str(), list->DIRCOUNT,
                    list->DIRCOUNT == 1 ? "y" : "ies");
        for (int i = 0; i < list->DIRCOUNT; ++i)
            std::printf("dir %03d: %s\n", i,
                        quoted(list->DIRS[i]->text(), sizeof list->DIRS[i]->TEXT).c_str());
        break;
    case Kind::Dir:
        std::printf("%s: %d item%s\n", name.c_str(), list->FILECOUNT,
                    list->FILECOUNT == 1 ? "" : "s");
        for (int i = 0; i < list->FILECOUNT; ++i) {
            const FILE_ENTRY& e = *list->FILES[i];
            auto image = e.fileName(".fif");
            // The joined names are temporaries, but they last until the whole printf statement
            // ends, so their c_str() pointers stay valid for the call.
            std::printf("item %03d: %s base %s -> %s\n", i, quoted(e.text(), sizeof e.TEXT).c_str(),
                        quoted(e.baseName(), sizeof e.BASENAME).c_str(),
                        image ? (*image + ", " + *e.fileName(".txt")).c_str()
                              : "(no usable file name)");
        }
        break;
    }
    int count = *kind == Kind::Config ? list->AREACOUNT
                : *kind == Kind::Area ? list->DIRCOUNT
                                      : list->FILECOUNT;
    // A full list looks the same whether the file held exactly that many records or more, so the
    // note states the limit and does not claim that records were left out.
    if (count == kDataListMax)
        std::printf("(a list holds at most %d records; any further ones are not read)\n",
                    kDataListMax);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Packs, unpacks and masks the remote menu's data files"};
    app.set_version_flag("--version", mvx::versionLine("morvalix-pack"));
    app.require_subcommand(1);
    std::string in, out, kindOption;

    auto* pack = app.add_subcommand("pack", "LZHUF-pack IN into OUT");
    pack->add_option("IN", in, "plain file")->required();
    pack->add_option("OUT", out, "packed file to write")->required();

    auto* unpack = app.add_subcommand("unpack", "unpack the packed file IN into OUT");
    unpack->add_option("IN", in, "packed file")->required();
    unpack->add_option("OUT", out, "plain file to write")->required();

    auto* mask = app.add_subcommand("mask", "XOR IN with the menu mask from offset 0 into OUT");
    mask->add_option("IN", in, "input file")->required();
    mask->add_option("OUT", out, "output file")->required();

    auto* menu = app.add_subcommand("menu", "list the records of a packed menu file");
    menu->add_option("FILE", in, "config.bbs, area.NNN or dirAAA.DDD")->required();
    menu->add_option("--kind", kindOption, "file kind when the name does not tell")
        ->check(CLI::IsMember({"config", "area", "dir"}));

    if (auto status = mvx::parseCommandLine(app, argc, argv)) return *status;
    // An App converts to true when it was parsed. One subcommand is required, so the last line is
    // reached for menu alone.
    if (*pack) return runPack(in, out);
    if (*unpack) return runUnpack(in, out);
    if (*mask) return runMask(in, out);
    return runMenu(in, kindOption);
}
