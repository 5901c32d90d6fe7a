#pragma once
// Remote menu mode: the frame's commands Activate Menu (205), Terminal Mode
// (210) and the item message WM_FETCHMENUITEM (2024), and the state the
// three list windows share (their handles, the display choices, the data
// list, the loaders and the request exchange with the service).
//
// The program is in terminal mode (menu MORVALIX, the terminal shown) or in
// remote menu mode (menu IMAGES, the terminal hidden, the list windows shown
// or hidden). Files that requests bring stay in the download directory
// while remote menu mode lasts and are found there instead of being asked
// for again; Terminal Mode deletes them.

#include <QPointer>
#include <QString>

#include <memory>
#include <string>

#include "remote/menu_data.h"
#include "remote/remote_request.h"
#include "remote/window/list_window.h"
#include "shell/frame/command_routing.h"

class QMdiSubWindow;
class QWidget;

namespace mvx {

class Documents;
class FrameWindow;
class PercentMeter;
class TerminalWindow;
struct ShellState;

class RemoteMenu final : public CommandTarget, private RequestHost {
public:
    // list: the data list the menu loads into (the program's DATALISTPTR()).
    RemoteMenu(FrameWindow& frame, ShellState& state, TerminalWindow* terminal, DATALIST& list);
    ~RemoteMenu() override;
    RemoteMenu(const RemoteMenu&) = delete;
    RemoteMenu& operator=(const RemoteMenu&) = delete;

    qintptr onCommand(int command, const CommandArgs& args) override;

    // Command 205: into remote menu mode, or back to its windows.
    void activateMenu();
    // Command 210: back to the terminal, leaving remote menu mode.
    void terminalMode();
    // WM_FETCHMENUITEM: fetches file item index of the data list and opens
    // it as a document titled title; 0, or -1 when it could not be.
    qintptr fetchMenuItem(int index, const QString& title);

    // --- what the list windows share ------------------------------------------
    QPointer<ListBoxWindow> HWNDAREA, HWNDDIRECTORY, HWNDFILE;
    int16_t IMAGEONLY = 0;  // "Image Only": the item's text is not opened
    int16_t FULLSCREEN = 0; // "Full Screen": documents open maximised
    QString TITLE;          // the item being fetched, as its list shows it

    DATALIST& dataList() { return list_; }
    MenuFiles& files() { return files_; }
    FrameWindow& frame() { return frame_; }
    ShellState& state() { return state_; }
    RemoteRequests& requests() { return requests_; }

    // Hides a list window. The focus it held moves on by itself, and that
    // move is no choice of a higher level: it hides nothing more.
    void hideListWindow(ListBoxWindow* w);
    // Hides all three (a document took the focus, items were chosen).
    void hideListWindows();
    bool focusMovingByItself() const { return quietFocus_ > 0; }

    // Makes a list window of kind, owned by owner (null: the frame), hidden;
    // its creation fills it.
    ListBoxWindow* createListWindow(ListKind kind, QWidget* owner);
    // The drawing objects the list windows share, made when the first
    // needs them and released when the last of them is gone.
    std::shared_ptr<const ListLook> listLook();

    // Fetches the list file name for a list window (owner of the failure
    // message) when it is not in the download directory: true when it is
    // there now. A failed fetch tells the user (string 6) and deletes what
    // arrived of the file.
    bool fetchList(const std::string& name, QWidget* owner);

    // The meter in status field 3 while a request runs (null otherwise).
    PercentMeter* HWNDMETER() const { return meter_; }

private:
    class MeterShown;

    // RequestHost
    void reportNoCarrier() override;
    void reportNotResponding() override;
    void setBusy(bool busy) override;
    void showStatusLine(std::string_view line) override;
    RequestMeter* meter() override;

    PORT* port() const;
    QMdiSubWindow* terminalChild() const;
    Documents* documents() const;
    void destroyListWindows();
    qintptr openItem(const std::string& baseName, const QString& title);

    FrameWindow& frame_;
    ShellState& state_;
    QPointer<TerminalWindow> terminal_;
    DATALIST& list_;
    MenuFiles files_;
    RemoteRequests requests_;
    std::weak_ptr<const ListLook> look_;
    QPointer<PercentMeter> meter_;
    std::unique_ptr<RequestMeter> meterAdapter_;
    int busy_ = 0;
    int quietFocus_ = 0;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace mvx
