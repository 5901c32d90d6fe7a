// The content folder: what is served from it, what is refused at start, and
// the menu files built from it as the client's own loaders read them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../comm/xfer/xfer_test_support.h"
#include "document/fif/fif_codec.h"
#include "document/fif/image_file.h"
#include "remote/menu_data.h"
#include "remote/private_temp_dir.h"
#include "service_harness.h"
#include "tools/service/content.h"

namespace mvx::service {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Missing parent folders are made on the way, so a test can name a deep path at once. Binary mode
// keeps "\r\n" as given, and the temporary stream closes at the end of its statement, so the text
// is on disk before a scan reads it. An existing file is overwritten.
void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A failed ASSERT here leaves only this helper; the calling test goes on without its picture.
// saveImage reports by text, with an empty string for success.
void writePicture(const fs::path& p, int w = 16, int h = 16) {
    fs::create_directories(p.parent_path());
    fif::RgbImage img;
    img.width = w;
    img.height = h;
    // The cast comes first so the whole product is computed in size_t; the default 16 by 16
    // picture takes 768 bytes.
    img.rgb.resize(static_cast<size_t>(w) * h * 3);
    // The pattern wraps at 256: byte 36 is 252, byte 37 is 259 - 256 = 3.
    for (size_t i = 0; i < img.rgb.size(); ++i) img.rgb[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(fif::saveImage(p.string(), img), "");
}

// One problem containing the text is enough; its place in the list and further problems don't
// matter, and an empty list gives false.
bool mentions(const std::vector<std::string>& problems, const std::string& what) {
    for (const auto& p : problems)
        if (p.find(what) != std::string::npos) return true;
    return false;
}

TEST(ServiceContent, DemoFolderIsServedAndItsMenuFilesLoadWithTheClientsLoaders) {
    TempDir dir;
    Content content;
    auto problems = scanContent(test::demoContent(), content);
    // front() is evaluated only when the assertion fails, and then the list has an entry.
    ASSERT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(content.areas.size(), 3u);
    EXPECT_EQ(content.areas[0].text, "Photographs");
    EXPECT_EQ(content.name, "Morvalix Demo Picture Service");

    Catalogue catalogue;
    problems = catalogue.build(content, test::sharedCache());
    ASSERT_TRUE(problems.empty()) << problems.front();

    // The client reads the files where they lie, with its own mask and
    // packer, exactly as they would arrive.
    MenuDirectories dirs;
    dirs.DATA_DIRECTORY = catalogue.folder();
    dirs.ownFilesOnly = false; // the service's folder, not a download directory
    MenuFiles files(dirs);
    DATALIST list;
    // The same list takes the areas, then the directories, then the files. Each count is asserted
    // before the entries are indexed, so a short list ends the test instead of being read past its
    // end.
    ASSERT_EQ(files.LOADAREA(kConfigFileName, list, kDataListMax), 0);
    ASSERT_EQ(list.AREACOUNT, 3);
    EXPECT_EQ(std::string(files.HEADER_CFG.MAGIC), "MORVALIX");
    EXPECT_EQ(list.AREAS[1]->text(), "Fractals drawn by our own code");

    ASSERT_EQ(files.LOADDIR(areaFileName(0), list, kDataListMax), 0);
    ASSERT_EQ(list.DIRCOUNT, 3);
    EXPECT_EQ(list.DIRS[1]->text(), "Everyday life");

    // Both arguments count from zero: this is the first area's second directory, the "Everyday
    // life" checked above.
    ASSERT_EQ(files.LOADFILE(dirFileName(0, 1), list, kDataListMax), 0);
    ASSERT_EQ(list.FILECOUNT, 2);
    EXPECT_EQ(list.FILES[0]->baseName(), "camera");
    EXPECT_EQ(list.FILES[0]->text(), "The photographer at work (no description)");
    EXPECT_EQ(list.FILES[1]->baseName(), "coffee");
    EXPECT_EQ(list.FILES[1]->text(), "A cup of coffee"); // the description's title

    // Every record's files are there: a decodable picture and a text (one
    // without words for the item that has no description).
    for (const std::string name : {"camera", "coffee", "astronaut", "panorama", "fern"}) {
        auto fifPath = catalogue.find(name + ".fif");
        ASSERT_TRUE(fifPath) << name;
        auto bytes = test::readBytes(*fifPath);
        fif::RgbImage img;
        EXPECT_EQ(fif::decodeFif(bytes, 0, 0, img), "") << name;
        ASSERT_TRUE(catalogue.find(name + ".txt")) << name;
    }
    // The text file for an item without a description is a bare line end, two bytes, rather than
    // empty or absent. The loop above has already asserted that this name is found, so the result
    // can be dereferenced.
    EXPECT_EQ(test::readBytes(*catalogue.find("camera.txt")), (std::vector<uint8_t>{'\r', '\n'}));
    EXPECT_FALSE(catalogue.find("nosuch.fif"));
    // The path is copied first because it is still needed once remove() has run.
    std::string folder = catalogue.folder();
    catalogue.remove();
    EXPECT_FALSE(fs::exists(folder));
}

TEST(ServiceContent, PicturesAreEncodedOnceIntoTheCache) {
    TempDir dir;
    writePicture(dir.file("c/areas/01-a/01-d/pic.png"));
    Content content;
    ASSERT_TRUE(scanContent(dir.file("c"), content).empty());
    int encoded = 0;
    // Without captures the lambda can serve as a plain function pointer; the counter travels
    // through the void pointer instead.
    auto count = [](const std::string&, void* n) { ++*static_cast<int*>(n); };
    {
        // The inner scope ends this catalogue before the next build, which then shares only the
        // content and the cache folder with it.
        Catalogue catalogue;
        ASSERT_TRUE(catalogue.build(content, dir.file("cache"), count, &encoded).empty());
    }
    Catalogue again;
    ASSERT_TRUE(again.build(content, dir.file("cache"), count, &encoded).empty());
    // The counter runs across builds: the first adds one, the second nothing.
    EXPECT_EQ(encoded, 1);
    // Another quality is another file.
    writeText(dir.file("c/areas/01-a/index.cfg"), "quality = 30\n");
    // The new setting reaches the build through content, hence the second scan. It stands in the
    // area's index.cfg, yet applies to a picture one directory further down.
    ASSERT_TRUE(scanContent(dir.file("c"), content).empty());
    Catalogue third;
    ASSERT_TRUE(third.build(content, dir.file("cache"), count, &encoded).empty());
    EXPECT_EQ(encoded, 2);
}

TEST(ServiceContent, FoldersTheClientCouldNotUseAreRefusedNamingTheFile) {
    struct Case {
        const char* what;
        // Gets the content folder, which exists and is still empty.
        std::function<void(const fs::path&)> make;
        // Only a fragment of the expected message.
        const char* problem;
    };
    const Case cases[] = {
        {"no areas folder", [](const fs::path&) {}, "no folder \"areas\""},
        {"a name too long for the record",
         [](const fs::path& c) { writePicture(c / "areas/01-a/01-d/thirteenchars.png"); },
         "thirteenchars.png: the name must be"},
        {"a name with a dot",
         [](const fs::path& c) { writePicture(c / "areas/01-a/01-d/a.b.png"); }, "a.b.png"},
        {"the same name in two directories",
         [](const fs::path& c) {
             // Names must differ across directories, and letter case does not tell them apart: pic
             // and PIC collide.
             writePicture(c / "areas/01-a/01-d/pic.png");
             writePicture(c / "areas/01-a/02-e/PIC.png");
         },
         "is used by"},
        {"a description without its picture",
         [](const fs::path& c) {
             // With a picture present the directory is not also refused as empty.
             writePicture(c / "areas/01-a/01-d/pic.png");
             writeText(c / "areas/01-a/01-d/lonely.txt", "Lonely\n");
         },
         "lonely.txt: no picture"},
        {"a directory without pictures",
         [](const fs::path& c) { fs::create_directories(c / "areas/01-a/01-d"); },
         "no pictures in this directory"},
        {"an area without directories",
         [](const fs::path& c) { fs::create_directories(c / "areas/01-a"); },
         "no directories in this area"},
        {"a FIF file that is none",
         [](const fs::path& c) { writeText(c / "areas/01-a/01-d/bad.fif", "not a picture"); },
         "bad.fif: not a usable FIF file"},
        {"an unknown setting",
         [](const fs::path& c) {
             writePicture(c / "areas/01-a/01-d/pic.png");
             writeText(c / "areas/01-a/01-d/index.cfg", "colour = blue\n");
         },
         "index.cfg:1: unknown key"},
        {"a quality out of range",
         [](const fs::path& c) {
             writePicture(c / "areas/01-a/01-d/pic.png");
             writeText(c / "index.cfg", "quality = 101\n");
         },
         "quality must be 1 to 100"},
        {"a text for a picture that is not there",
         [](const fs::path& c) {
             writePicture(c / "areas/01-a/01-d/pic.png");
             writeText(c / "areas/01-a/01-d/index.cfg", "text other = Other\n");
         },
         "names no picture"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        TempDir dir;
        fs::path c = dir.file("c");
        // Made before the case runs, so "no areas folder" tests an existing folder that lacks
        // areas, not a missing one.
        fs::create_directories(c);
        tc.make(c);
        Content content;
        auto problems = scanContent(c.string(), content);
        // A failure can also mean that no problem was found, so the message must not call front()
        // on an empty list.
        EXPECT_TRUE(mentions(problems, tc.problem))
            << (problems.empty() ? std::string("no problem found") : problems.front());
    }
}

TEST(ServiceContent, TextsComeFromIndexFilesDescriptionsOrNames) {
    TempDir dir;
    fs::path c = dir.file("c");
    writePicture(c / "areas/07-night_sky/01-big-things/moon.png");
    writePicture(c / "areas/07-night_sky/01-big-things/sun.png");
    // Only the first line becomes the item's text, with the blanks around it removed.
    writeText(c / "areas/07-night_sky/01-big-things/sun.txt", "  The Sun  \r\n\r\nHot.\r\n");
    writePicture(c / "areas/07-night_sky/02-x/star.png");
    // The text for star is 8 + 80 = 88 characters, more than the record's 64.
    writeText(c / "areas/07-night_sky/02-x/index.cfg",
              "# comment\ntitle = Stars and more\ntext star = A star, " + std::string(80, 'x') +
                  "\n");
    Content content;
    auto problems = scanContent(c.string(), content);
    ASSERT_TRUE(problems.empty()) << problems.front();
    // Areas are indexed by position: the folder numbered 07 is the only one, so it is area 0. Its
    // number is dropped, the underscore becomes a space and the first letter a capital, while the
    // picture name moon stays as it is.
    const auto& area = content.areas.at(0);
    EXPECT_EQ(area.text, "Night sky");
    EXPECT_EQ(area.dirs[0].text, "Big things");
    EXPECT_EQ(area.dirs[0].items[0].text, "moon");
    EXPECT_EQ(area.dirs[0].items[1].text, "The Sun");
    EXPECT_EQ(area.dirs[1].text, "Stars and more");
    // Texts longer than the record are cut by the record, not refused.
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.build(content, dir.file("cache")).empty());
    MenuDirectories dirs;
    dirs.DATA_DIRECTORY = catalogue.folder();
    dirs.ownFilesOnly = false;
    MenuFiles files(dirs);
    DATALIST list;
    ASSERT_EQ(files.LOADFILE(dirFileName(0, 1), list, kDataListMax), 0);
    ASSERT_EQ(list.FILECOUNT, 1);
    EXPECT_EQ(list.FILES[0]->text().size(), 64u);
}

// Only the form of the line is judged, not whether such a file exists. Menu file numbers need at
// least three digits and may have more; picture names may hold "-" and "_", but a blank, a path or
// 13 characters is refused.
TEST(ServiceContent, RequestShapes) {
    const std::pair<const char*, bool> cases[] = {
        {"area.000", true},
        {"area.1234", true},
        {"area.07", false},
        {"area.00x", false},
        {"dir000.000", true},
        {"dir012.0345", true},
        {"dir00.000", false},
        {"dir000", false},
        {"coffee.fif", true},
        {"coffee.txt", true},
        {"co-f_fee.fif", true},
        {"coffee.png", false},
        {".fif", false},
        {"../x.fif", false},
        {"a b.txt", false},
        {"thirteenchars.fif", false},
        {"", false},
        {"AREA.000", false},
    };
    for (auto [line, shape] : cases) EXPECT_EQ(isRequestShape(line), shape) << line;
}

} // namespace
} // namespace mvx::service
