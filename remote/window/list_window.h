#pragma once
// The three cascading list windows of the remote menu, one window procedure
// for all (LISTBOXWNDPROC, here the handlers below): the area window (the
// areas of config.bbs), the directory window (the directories of the chosen
// area) and the file window (the items of the chosen directory, several of
// which can be chosen at once). Choosing an area or a directory fetches its
// list when it is not present, loads it and shows it in the next window,
// placed beside the chosen line; choosing items hands each to the frame as
// WM_FETCHMENUITEM.
//
// They are frameless panels laid over the frame's client area (children of
// the frame, so the frame's accelerators reach them and they move with it),
// placed in screen coordinates as their templates say.

#include <QBrush>
#include <QColor>
#include <QFrame>
#include <QPixmap>

#include <array>
#include <memory>
#include <string>

class QButtonGroup;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace mvx {

class RemoteMenu;

// The creation parameter: which window it is.
enum class ListKind : int { Area = 0, Directory = 1, File = 2 };

// Control ids of the templates.
enum : int {
    kIdListOk = 1,
    kIdList = 101,
    kIdFullScreen = 110,
    kIdCascade = 111,
    kIdImageAndData = 112,
    kIdImageOnly = 113,
    kIdUnSelect = 200,
};

// List notifications (the high word of a WM_COMMAND's lParam).
enum : int {
    kLbnDblClk = 2,
    kLbnSetFocus = 4,
};

// What the list windows share: the purple brush of selected items and the
// two button faces carrying the pointer mark LBoxPtr (unselected, selected).
struct ListLook {
    QBrush purpleBrush;
    QBrush lightGreyBrush;
    std::array<QPixmap, 2> faces;
    ListLook();
};

// How one item is drawn (the answer to the list's item-drawing
// notification).
struct ItemLook {
    QColor text;
    QBrush background;
    const QPixmap* face = nullptr; // the pointer mark, none in the file window
};

class ListBoxWindow : public QFrame {
    Q_OBJECT
public:
    // A hidden window of kind owned by owner (the frame for the area
    // window, the window one level up for the others), laid over parent.
    ListBoxWindow(RemoteMenu& menu, ListKind kind, QWidget* owner, QWidget* parent);
    ~ListBoxWindow() override;

    ListKind kind() const { return kind_; }
    QListWidget* list() const { return list_; }
    // The window one level up, or null for the area window.
    QWidget* owner() const { return owner_; }

    // --- the window procedure's handlers -----------------------------------------
    // WM_INITDIALOG: sets up and fills the window by its kind; 0.
    int onInitDialog();
    // WM_COMMAND: list notifications and buttons; true when handled.
    bool onCommand(int id, int notification);
    // WM_VKEYTOITEM: -2 when the key was handled, -1 for the list's own.
    int onVKeyToItem(int key);
    // WM_SETFOCUS: the focus goes to the list.
    void onSetFocus();
    // The item-drawing notification for an item, selected or not.
    ItemLook onDrawItem(bool selected) const;

    // The height of a line of text, used to place the next window.
    int lineHeight() const { return lineHeight_; }
    // Puts w beside this window: its left edge at this window's middle,
    // level with line index of the list; w keeps size.
    void placeBeside(QWidget* w, int index, QSize size) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void buildTemplate();
    void choose();
    // Opens or refills the window of the level below (directory or file).
    void chooseNext(ListKind next);
    void chooseFiles();
    // Loads list file name into the data list and shows its first lines.
    void fill(const std::string& name, int lines);
    // Adds the TEXT of the first count records of the list of kind.
    void addRecords(ListKind of, int count);
    void checkRadios();

    RemoteMenu& menu_;
    ListKind kind_;
    QWidget* owner_;
    QListWidget* list_ = nullptr;
    QButtonGroup* imageGroup_ = nullptr;
    QButtonGroup* layoutGroup_ = nullptr;
    std::shared_ptr<const ListLook> look_;
    int lineHeight_ = 0;
};

// The pixels of one dialog unit of the templates, in both directions.
inline constexpr int kListDlu = 2;

} // namespace mvx
