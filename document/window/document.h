#pragma once
// One image document: the image file's data held whole in memory, the
// decoded image and its palette, the laid-out text, the scroll and zoom
// state (DocumentModel). Its opener constructs it from the two files and
// hands it to a DocumentWindow, which owns it from then on and deletes it
// when it is destroyed.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "document/document_model.h"
#include "document/window/decoded_image.h"

class QFont;
class QPainter;
class QRect;
class QWidget;

namespace mvx {

class BackgroundDecode;
class DocumentWindow;
class Documents;

// Length of the image file's block beyond the file.
inline constexpr uint32_t kFifSlack = 50;
// Image and text files larger than these are not read: no FIF file of an
// 8192 x 8192 picture comes near the first, and no text beyond the second
// can show, its layout ending at 64 KB.
inline constexpr uint64_t kMaxImageFile = uint64_t{256} << 20;
inline constexpr uint64_t kMaxTextFile = uint64_t{4} << 20;

class DOCUMENT : public doc::DocumentModel {
public:
    // Reads the image and decodes it. textFile and imageFile are files
    // opened for reading, or -1; the document closes both (the image file
    // at once, the text file once its window has laid out the text). The
    // name is not used.
    DOCUMENT(int textFile, int imageFile, const QString& name, Documents& documents);
    ~DOCUMENT();
    DOCUMENT(const DOCUMENT&) = delete;
    DOCUMENT& operator=(const DOCUMENT&) = delete;

    std::vector<uint8_t> HFIF; // the image file, FIFSIZE bytes, for the document's life
    fif::Dib HDIB;             // the decoded image shown now; empty when there is none
    fif::Palette HPAL;         // its palette; empty where the display maps no colours
    fif::ColourMap COLORMAP{}; // on 16-colour displays: the colours the image needs
    DocumentWindow* HWNDDOC = nullptr;
    QWidget* HWNDBITMAP = nullptr; // the image child
    QWidget* HWNDCANVAS = nullptr; // the frame child
    int16_t BITMAPWIDTH = 0;
    int16_t BITMAPHEIGHT = 0;

    // The image's own size (what zoom decodes at, fitted to the window).
    int originalWidth() const { return originalWidth_; }
    int originalHeight() const { return originalHeight_; }
    const ShownImage& shownImage() const { return shown_; }
    Documents& documents() const { return documents_; }
    // Decodes at the window's size are under way for a resized zoomed window.
    bool decodingInBackground() const;

    // --- the window's handlers ---------------------------------------------------
    // Creation, with the window's size and font: lays out the text.
    void onCreate(DocumentWindow* window, int width, int height, const QFont& font);
    void onDestroy();
    void onSize(int width, int height, bool minimized);
    void onSetFocus();
    // The client area outside the page: the stretched image when zoomed or
    // minimized.
    void onPaint(QPainter& p);
    // The lines that meet area (client coordinates).
    void paintText(QPainter& p, const QRect& area);
    // 211 zooms or unzooms; other commands have no effect here.
    qintptr onCommand(int command);
    void onMdiActivate(bool active);
    void onPaletteChanged(const DOCUMENT* changer);
    // The image child's paint and its own Zoom (211 while not zoomed).
    void onBitmapPaint(QPainter& p);
    qintptr onBitmapCommand(int command);

    // Draws the whole image stretched into (0, 0, width, height), keeping its
    // aspect ratio.
    void PAINTBITMAP(QPainter* p, int width, int height);
    // Draws line index at (x, y) (its top-left); returns LINEHEIGHT, or -1 when
    // there is no such line.
    int OUTPUTLINE(QPainter& p, int x, int y, int32_t index, int width);
    // Lays out the text file in the window's font and closes the file.
    doc::LayoutResult FORMATDOCUMENT(const QFont& font);
    void GETORIGINALSIZE(uint16_t& width, uint16_t& height);

private:
    void zoom();
    void unzoom();
    void decodeForView();
    void takeDecoded(DecodedImage decoded);
    void selectPalette();
    void drawImage(QPainter& p, const QRect& target);
    fif::FIFRESOLUTION viewResolution() const;
    doc::Size zoomedSize() const;
    void requestZoomedSize();

    Documents& documents_;
    int textFile_ = -1; // open until the layout has read it
    int originalWidth_ = 0, originalHeight_ = 0;
    ShownImage shown_;
    // The unzoomed image, kept while zoomed.
    std::unique_ptr<DecodedImage> normal_;
    std::unique_ptr<BackgroundDecode> resizeDecode_;
    bool zooming_ = false;
};

} // namespace mvx
