#pragma once
// The content folder a service serves, and the files it sends.
//
//   DIR/index.cfg                       optional: name, quality, bytes
//   DIR/welcome.ans                     optional: replaces the built-in welcome screen
//   DIR/areas/NN-name/                  one folder per area, in name order
//   DIR/areas/NN-name/NN-dirname/       one folder per directory
//       NAME.png or NAME.fif            an item's picture (PNGs are encoded once)
//       NAME.txt                        its description (optional)
//
// Every folder may hold an index.cfg of "key = value" lines ('#' starts a
// comment): "title" names the area or directory in its list (otherwise the
// folder name without its number, dashes and underscores as spaces),
// "text NAME" gives an item's list text (otherwise the first line of its
// description, otherwise its name), "quality" (1..100) and "bytes" (the
// largest FIF file, 0 for none) set how PNGs below the folder are encoded,
// and at the top "name" is the service's name on its screens.
//
// Items are fetched by name alone (NAME.fif, NAME.txt), so names are unique
// across the whole folder; they are 1 to 12 letters, digits, '-' or '_',
// the names the client keeps as they are in its download directory.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mvx::service {

struct EncodeSettings {
    int quality = 60;
    std::size_t bytes = 0;
    bool operator==(const EncodeSettings&) const = default;
};

struct ContentItem {
    std::string name;      // base name, as in the file record
    std::string text;      // list text
    std::string imagePath; // the .png or .fif
    std::string textPath;  // the .txt, empty when the item has none
    EncodeSettings encode;
};

struct ContentDir {
    std::string text;
    std::string path;
    std::vector<ContentItem> items;
};

struct ContentArea {
    std::string text;
    std::string path;
    std::vector<ContentDir> dirs;
};

struct Content {
    std::string root;
    std::string name = "Morvalix Picture Service";
    std::string welcome; // the bytes of welcome.ans, empty for the built-in screen
    std::vector<ContentArea> areas;
};

// Reads the folder. Returns the problems found, one line each naming the
// file (empty when the content can be served).
std::vector<std::string> scanContent(const std::string& dir, Content& content);

// Longest description the client lays out.
inline constexpr std::size_t kMaxTextBytes = 60000;

// The files on the line, under the names requests use: config.bbs, the
// area and directory lists (masked and packed), every item's NAME.fif and
// NAME.txt. They lie in a private folder of this run (links to the content
// and to the FIF cache, the menu files written there), because a ZMODEM
// sender names a file after its path.
class Catalogue {
public:
    Catalogue() = default;
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // Encodes the PNGs not yet in cacheDir, writes the menu files and the
    // links. `progress` gets a line for each picture encoded. Returns the
    // problems (empty on success).
    std::vector<std::string> build(const Content& content, const std::string& cacheDir,
                                   void (*progress)(const std::string& line, void* user) = nullptr,
                                   void* user = nullptr);

    // The path of the file a request names, or nothing.
    std::optional<std::string> find(const std::string& wireName) const;
    const std::string& folder() const { return folder_; }
    std::size_t fileCount() const { return files_.size(); }

    // Removes the folder (also done on destruction), but only in the
    // process that built it: a forked caller's process leaves it alone.
    void remove();

private:
    std::string folder_;
    int owner_ = 0; // the process that made the folder
    std::map<std::string, std::string> files_;
};

// Whether a request line has the shape of a request: area.NNN, dirAAA.DDD
// (at least three digits each) or NAME.fif / NAME.txt with a valid name.
bool isRequestShape(const std::string& line);
bool isValidItemName(const std::string& name);

} // namespace mvx::service
