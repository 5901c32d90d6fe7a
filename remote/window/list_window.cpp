/*
 * Shows the remote menu as list windows on three levels (areas, directories, files), one class
 * serving each level by its ListKind. The controls are built first; onInitDialog then loads the
 * level's records into the data list the windows share and turns them into lines. Double clicks,
 * buttons, Enter and focus changes meet in onCommand. A choice there writes AREASEL or DIRSEL,
 * from which the next level's list file is named, fetched and loaded; in the file window it sends
 * one fetch command to the frame for each marked line. Line numbers double as record indices, so
 * the lines must keep the records' order.
 */
#include "remote/window/list_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>

#include <algorithm>
#include <vector>

#include "remote/window/remote_menu.h"
#include "resources/pictures.h"
#include "shell/frame/frame_window.h"

namespace mvx {

namespace {

QRect dlu(int x, int y, int w, int h) {
    return {x * kListDlu, y * kListDlu, w * kListDlu, h * kListDlu};
}

constexpr QRgb kPurple = 0x800080;
constexpr QRgb kLightGrey = 0xC0C0C0; // the stock light grey brush
// Lines of the directory window when it is first made; choosing the area
// again shows them all.
constexpr int kFirstDirectoryLines = 12;

// The face with the pointer mark copied onto it, the mark's aqua left out.
QPixmap pointerFace() {
    QPixmap face = makeButtonFace(kListPointerWidth, kListPointerHeight);
    QPixmap mark = loadPicture("LBoxPtr");
    mark.setMask(mark.createMaskFromColor(QColor::fromRgb(kListPointerTransparent)));
    QPainter p(&face);
    p.drawPixmap(0, 0, mark);
    return face;
}

// Draws each item as its window answers the item-drawing notification:
// the background, the pointer mark at the left where there is one, the text.
class ItemDelegate : public QStyledItemDelegate {
public:
    explicit ItemDelegate(ListBoxWindow* window) : QStyledItemDelegate(window), window_(window) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        const ItemLook look = window_->onDrawItem(selected);
        // The view lends one painter to item after item, so the pen, font and brush set here are
        // put back at the end.
        p->save();
        p->fillRect(option.rect, look.background);
        int x = option.rect.left() + 3;
        if (look.face) {
            p->drawPixmap(x, option.rect.top() + (option.rect.height() - look.face->height()) / 2,
                          *look.face);
            x += look.face->width() + 4;
        }
        p->setPen(look.text);
        p->setFont(option.font);
        const QRect text(x, option.rect.top(), option.rect.right() - x, option.rect.height());
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data().toString());
        // Where the keyboard is, in a list that has the focus.
        if ((option.state & QStyle::State_HasFocus) && window_->list()->hasFocus()) {
            QPen dotted(selected ? Qt::white : QColor::fromRgb(kPurple));
            dotted.setStyle(Qt::DotLine);
            p->setPen(dotted);
            p->setBrush(Qt::NoBrush);
            // A one-pixel outline drawn by drawRect reaches one pixel past the rectangle's width
            // and height, hence the cut by one to stay inside the item.
            p->drawRect(option.rect.adjusted(0, 0, -1, -1));
        }
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Must agree with paint: 3 pixels at the left, then the pointer face and its gap of 4
        // where the window has one, then the text; 6 more are left at the right.
        const int face = window_->kind() == ListKind::File ? 0 : kListPointerWidth + 4;
        return {3 + face + option.fontMetrics.horizontalAdvance(index.data().toString()) + 6,
                window_->lineHeight()};
    }

private:
    ListBoxWindow* window_;
};

// LB_GETCURSEL: the selected line of a single-selection list, or -1.
int currentSelection(const QListWidget* list) {
    // Asks for the selection and not the current row, since a list can have a current row while
    // nothing is selected.
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.front());
}

// The list file a directory or file window shows: area.NNN of the chosen
// area, dirAAA.DDD of the chosen directory.
std::string listFileName(ListKind kind, const DATALIST& dl) {
    // Reads the choices chooseNext has stored, so those must be set first. With AREASEL 2 and
    // DIRSEL 5 a directory window gets area.002 and a file window dir002.005.
    return kind == ListKind::Directory ? areaFileName(dl.AREASEL)
                                       : dirFileName(dl.AREASEL, dl.DIRSEL);
}

} // namespace

// Face 0 is drawn on unselected lines and face 1 on selected ones. Qt allows pixmaps only once the
// application object exists, so none of these may be built earlier.
ListLook::ListLook()
    : purpleBrush(QColor::fromRgb(kPurple)),
      lightGreyBrush(QColor::fromRgb(kLightGrey)), faces{pointerFace(), pointerFace()} {}

ListBoxWindow::ListBoxWindow(RemoteMenu& menu, ListKind kind, QWidget* owner, QWidget* parent)
    : QFrame(parent), menu_(menu), kind_(kind), owner_(owner) {
    // A child hidden explicitly does not appear along with its parent; the window stays out of
    // sight until it is shown by a call of its own.
    hide();
    buildTemplate();
}

ListBoxWindow::~ListBoxWindow() = default;

void ListBoxWindow::buildTemplate() {
    // Only the file window takes several lines at once, and only it gets the buttons and radio
    // groups below.
    const bool multi = kind_ == ListKind::File;
    // Popup, border, no caption, not visible at creation.
    setObjectName(multi ? QStringLiteral("MulSelListBox") : QStringLiteral("ListBox"));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(kLightGrey));
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(dlu(81, 24, 190, multi ? 159 : 103));

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("id%1").arg(kIdList));
    list_->setGeometry(multi ? dlu(9, 6, 170, 90) : dlu(11, 8, 169, 87));
    // A view does not own its delegate; the window does, being the parent the delegate passes to
    // its base.
    list_->setItemDelegate(new ItemDelegate(this));
    list_->setUniformItemSizes(true);
    // Scrolling by whole items keeps a full line at the top of the list, which placeBeside counts
    // from.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    list_->setHorizontalScrollBarPolicy(multi ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(multi ? QAbstractItemView::MultiSelection
                                  : QAbstractItemView::SingleSelection);
    list_->setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette lp = list_->palette();
    lp.setColor(QPalette::Base, QColor::fromRgb(kLightGrey));
    list_->setPalette(lp);
    // Keys and focus arrive at the list, not at this frame, so eventFilter has to watch it.
    list_->installEventFilter(this);
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this] { onCommand(kIdList, kLbnDblClk); });

    if (!multi) return;
    auto button = [this](int id, const QString& text, QRect r) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QStringLiteral("id%1").arg(id));
        b->setGeometry(r);
        b->setDefault(true);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, id] { onCommand(id, 0); });
        return b;
    };
    button(kIdListOk, QStringLiteral("OK"), dlu(41, 133, 32, 20));
    button(kIdUnSelect, QStringLiteral("UnSelect"), dlu(120, 132, 32, 20));
    auto radio = [this](QButtonGroup* group, int id, const QString& text, int x, int y) {
        auto* r = new QRadioButton(text, this);
        r->setObjectName(QStringLiteral("id%1").arg(id));
        r->setGeometry(dlu(x, y, 65, 10));
        // The id given here is how checkRadios finds the button again. Two groups keep the pairs
        // independent; without them Qt would treat the four sibling buttons as one exclusive set.
        group->addButton(r, id);
        // Uses clicked, which setChecked does not emit, so checkRadios can set the buttons without
        // coming back into onCommand.
        connect(r, &QRadioButton::clicked, this, [this, id] { onCommand(id, 0); });
    };
    imageGroup_ = new QButtonGroup(this);
    layoutGroup_ = new QButtonGroup(this);
    radio(imageGroup_, kIdImageAndData, QStringLiteral("Image and Data"), 7, 102);
    radio(imageGroup_, kIdImageOnly, QStringLiteral("Image Only"), 7, 117);
    radio(layoutGroup_, kIdCascade, QStringLiteral("Cascade"), 119, 101);
    radio(layoutGroup_, kIdFullScreen, QStringLiteral("Full Screen"), 119, 115);
}

// Fills the window for the first time. The area list is read straight from the config file, while
// the other two levels must first fetch their list file; when that fails the window stays without
// lines.
int ListBoxWindow::onInitDialog() {
    DATALIST& dl = menu_.dataList();
    // A new menu starts from an empty data list.
    if (kind_ == ListKind::Area) FREEDATALIST(dl);
    look_ = menu_.listLook();
    checkRadios();
    // Needed before lines are added: sizeHint hands it to the view as the item height, and
    // placeBeside multiplies by it.
    lineHeight_ = QFontMetrics(list_->font()).height();

    if (kind_ == ListKind::Area) {
        // A failed load leaves the list empty, so the window then simply shows no lines.
        menu_.files().LOADAREA(kConfigFileName, dl, kDataListMax);
        addRecords(ListKind::Area, dl.AREACOUNT);
        // In a single-selection list this also selects the line, so Enter works at once on the
        // first area.
        list_->setCurrentRow(0);
    } else if (const std::string name = listFileName(kind_, dl); menu_.fetchList(name, this)) {
        fill(name, kind_ == ListKind::Directory ? kFirstDirectoryLines : kDataListMax);
    }
    onSetFocus();
    return 0;
}

void ListBoxWindow::checkRadios() {
    // The groups exist in the file window only; the other kinds have nothing to set.
    if (!imageGroup_) return;
    imageGroup_->button(menu_.IMAGEONLY ? kIdImageOnly : kIdImageAndData)->setChecked(true);
    layoutGroup_->button(menu_.FULLSCREEN ? kIdFullScreen : kIdCascade)->setChecked(true);
}

// Appends records 0 to count - 1 in order, so that on an emptied list row i is record i. The count
// must not exceed the loaded one, because entries from there on are null.
void ListBoxWindow::addRecords(ListKind of, int count) {
    const DATALIST& dl = menu_.dataList();
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const std::string_view text = of == ListKind::Area        ? dl.AREAS[at]->text()
                                      : of == ListKind::Directory ? dl.DIRS[at]->text()
                                                                  : dl.FILES[at]->text();
        list_->addItem(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    }
}

// The notification is looked at before the id, so a caller that means a double click may pass id
// 0, as the OK button and the Enter key do. Buttons pass notification 0 and are told apart by id.
// Returns whether the command was handled.
bool ListBoxWindow::onCommand(int id, int notification) {
    if (notification == kLbnDblClk) {
        choose();
        return true;
    }
    if (notification == kLbnSetFocus) {
        // Going back to a higher level closes the levels below it from view.
        if (kind_ == ListKind::Area) {
            menu_.hideListWindow(menu_.HWNDFILE);
            menu_.hideListWindow(menu_.HWNDDIRECTORY);
        } else if (kind_ == ListKind::Directory) {
            menu_.hideListWindow(menu_.HWNDFILE);
        }
        return true;
    }
    switch (id) {
    case kIdListOk: return onCommand(0, kLbnDblClk);
    case kIdFullScreen: menu_.FULLSCREEN = 1; break;
    case kIdCascade: menu_.FULLSCREEN = 0; break;
    case kIdImageAndData: menu_.IMAGEONLY = 0; break;
    case kIdImageOnly: menu_.IMAGEONLY = 1; break;
    case kIdUnSelect: list_->clearSelection(); return true;
    default: return false;
    }
    // Reached after the four radio commands only; it brings the buttons in line with the settings
    // just stored in the menu.
    checkRadios();
    return true;
}

// Answers -2 when the key has been dealt with here and -1 when the list should handle it itself.
int ListBoxWindow::onVKeyToItem(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: onCommand(0, kLbnDblClk); return -2;
    case Qt::Key_Escape: menu_.hideListWindow(this); return -2;
    default: return -1;
    }
}

void ListBoxWindow::onSetFocus() {
    list_->setFocus();
}

// Focus given to the frame is passed on to the list; otherwise keys would not reach eventFilter.
void ListBoxWindow::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    onSetFocus();
}

bool ListBoxWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Combinations with Alt or Ctrl are left alone, so Alt+Enter, for one, does not count
            // as a choice.
            if (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) return false;
            // True stops the event, so the list never sees Enter or Escape; arrows and letters go
            // through to it.
            return onVKeyToItem(key->key()) == -2;
        }
        if (event->type() == QEvent::FocusIn) {
            // The user (or the program) put the focus here; the window
            // system giving it back after a message box or when the program
            // is activated again is no going back to this level.
            const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
            if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason &&
                !menu_.focusMovingByItself())
                onCommand(kIdList, kLbnSetFocus);
        }
    }
    return QFrame::eventFilter(watched, event);
}

// Gives white on purple for a selected line, purple on light grey otherwise. Before onInitDialog
// has set look_ there is only a text colour. The face is a pointer into the shared look, not a
// copy.
ItemLook ListBoxWindow::onDrawItem(bool selected) const {
    ItemLook look;
    look.text = selected ? Qt::white : QColor::fromRgb(kPurple);
    if (look_) {
        look.background = selected ? look_->purpleBrush : look_->lightGreyBrush;
        if (kind_ != ListKind::File) look.face = &look_->faces[selected ? 1 : 0];
    }
    return look;
}

void ListBoxWindow::placeBeside(QWidget* w, int index, QSize size) const {
    // Screen coordinates of this window's rectangle, whose right edge lies
    // just outside it; the middle is halved with truncation toward zero.
    const QPoint topLeft = mapToGlobal(QPoint(0, 0));
    const int left = (topLeft.x() + (topLeft.x() + width())) / 2;
    const QModelIndex top = list_->indexAt(QPoint(0, 0));
    const int first = top.isValid() ? top.row() : 0;
    const int y = topLeft.y() + (index - first) * lineHeight_;
    // setGeometry expects the parent's coordinates for a child and screen coordinates for a window
    // without a parent.
    const QPoint at =
        w->parentWidget() ? w->parentWidget()->mapFromGlobal(QPoint(left, y)) : QPoint(left, y);
    w->setGeometry(QRect(at, size));
    w->update();
}

void ListBoxWindow::choose() {
    switch (kind_) {
    case ListKind::Area: chooseNext(ListKind::Directory); break;
    case ListKind::Directory: chooseNext(ListKind::File); break;
    case ListKind::File: chooseFiles(); break;
    }
}

void ListBoxWindow::chooseNext(ListKind next) {
    DATALIST& dl = menu_.dataList();
    const bool directory = next == ListKind::Directory;
    // A reference into the shared data list: the assignment below is what listFileName reads, so
    // it must come before the window is created or the list fetched. With nothing selected, -1 is
    // stored and the step ends.
    int32_t& chosen = directory ? dl.AREASEL : dl.DIRSEL;
    QPointer<ListBoxWindow>& slot = directory ? menu_.HWNDDIRECTORY : menu_.HWNDFILE;
    chosen = currentSelection(list_);
    if (chosen == -1) return;
    if (!slot) {
        // Its own creation fetches and fills it. The directory window takes
        // the area window's size, the file window keeps its own.
        ListBoxWindow* w = menu_.createListWindow(next, this);
        slot = w;
        placeBeside(w, chosen, directory ? size() : w->size());
        w->show();
        w->raise();
        w->onSetFocus();
        return;
    }
    // The window stays where it is, refilled whole.
    const std::string name = listFileName(next, dl);
    // The slot is checked again after the fetch, because the QPointer turns null if the window is
    // destroyed meanwhile.
    if (!menu_.fetchList(name, this) || !slot) return;
    slot->fill(name, kDataListMax);
    slot->show();
    slot->raise();
}

// Loads the named file into the shared data list and replaces the window's lines. The count is
// read after the load; it is 0 when that failed, which leaves the window empty.
void ListBoxWindow::fill(const std::string& name, int lines) {
    DATALIST& dl = menu_.dataList();
    int count = 0;
    if (kind_ == ListKind::Directory) {
        menu_.files().LOADDIR(name, dl, kDataListMax);
        count = dl.DIRCOUNT;
    } else {
        menu_.files().LOADFILE(name, dl, kDataListMax);
        count = dl.FILECOUNT;
    }
    list_->clear();
    // With 20 directories the first fill shows min(12, 20) = 12 lines, and a later one from
    // chooseNext min(800, 20) = 20.
    addRecords(kind_, std::min(lines, count));
    // The first line chosen; in the file window marked.
    if (kind_ == ListKind::File) {
        // item(0) is null in an empty list.
        if (QListWidgetItem* first = list_->item(0)) first->setSelected(true);
    } else {
        list_->setCurrentRow(0);
    }
}

void ListBoxWindow::chooseFiles() {
    std::vector<int> rows;
    for (const QModelIndex& i : list_->selectionModel()->selectedIndexes()) rows.push_back(i.row());
    if (rows.empty()) return;
    menu_.hideListWindows();
    // The selection model promises no order; sorting makes rows marked as 4, then 1, be fetched as
    // 1, then 4.
    std::sort(rows.begin(), rows.end());
    std::vector<QString> titles;
    // Titles are copied out before the first fetch, and the loop below uses locals only, so it
    // does not depend on this window or its lines while commands run.
    for (int row : rows) titles.push_back(list_->item(row)->text());
    // One after another, each to its end: the frame carries out the fetch.
    RemoteMenu& menu = menu_;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Set before the dispatch, since the command takes its title from here. The row goes along
        // as the file record's index.
        menu.TITLE = titles[i];
        menu.frame().dispatchCommand(kCmdFetchMenuItem, CommandArgs{rows[i], menu.TITLE});
    }
}

} // namespace mvx
