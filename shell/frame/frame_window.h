#pragma once
// The MDI frame window: toolbar strip across the top, the MDI client in the
// middle, the status line along the bottom. Every command arrives here, from
// the menus, the accelerators, the toolbar and other subsystems, and is
// carried out by the frame or handed to its owner or the active MDI child.

#include <QMainWindow>
#include <QPixmap>

#include <array>
#include <functional>
#include <map>
#include <memory>

#include "remote/menu_data.h"
#include "resources/menus.h"
#include "shell/frame/command_routing.h"
#include "shell/frame/frame_layout.h"
#include "shell/frame/free_mem_meter.h"

class QFrame;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;

namespace mvx {

struct ShellState;
class ToolbarButton;

struct FrameOptions {
    // Colours of the display; 0 measures them from the screen.
    int32_t displayResolution = 0;
    // Starts the image codec: 0 when it started. None starts the program's
    // engine (fif::fifEngine(), INITFIFDECOMPRESS), which the document
    // windows decode with.
    std::function<int()> startCodec;
    // Makes the terminal window as an MDI child of the client, the last
    // step of the creation; none leaves the client empty.
    std::function<QMdiSubWindow*(QMdiArea* client)> createTerminal;
    // Work of other subsystems at the frame's destruction: freeing the data
    // list, handing back the colour map, deleting received files.
    std::function<void()> freeDataList;
    std::function<void()> restoreColorMap;
    std::function<void()> deleteFiles;
};

class FrameWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit FrameWindow(ShellState& state, FrameOptions options = {});
    ~FrameWindow() override;

    // --- creation and layout -------------------------------------------------
    // The creation work: 0, or -1 when the frame cannot work (the codec did
    // not start), after telling the user why.
    int onCreate();
    // The status-line windows, made by start-up after the frame.
    void createStatusLine();
    // Places the children for a client area of w x h pixels.
    void onSize(int w, int h);

    // --- commands (see command_routing.h) -----------------------------------
    // Carries out one command synchronously and returns its result.
    qintptr dispatchCommand(int command, const CommandArgs& args = {});
    // Carries it out once the event being handled now is done.
    void postCommand(int command, CommandArgs args = {});
    // Hands every command of owner to target, which the frame keeps until
    // it is destroyed (or another target is installed for owner).
    void installCommandOwner(CommandOwner owner, std::unique_ptr<CommandTarget> target);
    CommandTarget* commandOwner(CommandOwner owner) const;
    // The toolbar's picture request; true when a picture was given.
    bool onPictureRequest(ToolbarButton* button, int lowWord, int type);
    int onToolbarClick(int button);
    // The meter's colour query.
    MeterLook onMeterColour(int position);
    // Puts a menu bar built from the table in place of the current one.
    void setFrameMenu(const MenuTable& menu);

    // --- state other subsystems read and write -------------------------------
    QMdiArea* HWNDCLIENT = nullptr;
    QFrame* HWNDTOOLSTRIP = nullptr;
    QToolBar* HWNDTOOLBAR = nullptr;
    std::array<QPixmap, 8> TOOLBARBITMAPS;
    QMdiSubWindow* HWNDCURRENTCHILD = nullptr;
    int32_t DISPLAYRESOLUTION = 0;
    // DATA_DIRECTORY and TEMP_DIR, which the menu loaders read.
    MenuDirectories directories;
    int16_t HANGUPFLAG = 0;

    QFrame* HWNDSTATUSLINE = nullptr;
    QLabel* HWNDSTATUSFIELD1 = nullptr;
    PercentMeter* HWNDSTATUSFIELD2 = nullptr;
    QLabel* HWNDSTATUSFIELD3 = nullptr;

    ShellState& state() { return state_; }
    // How many commands are running now (a command may run others inside).
    int commandDepth() const { return commandDepth_; }
    const MenuTable* currentMenu() const { return menu_; }
    std::array<ToolbarButton*, 4> toolbarButtons() const { return buttons_; }

signals:
    // The frame has been destroyed: the main loop ends with this code.
    void quitRequested(int code);
    // The last running command has returned.
    void commandsFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class ClientArea;

    int onExit();
    qintptr runCommand(int command, const CommandArgs& args);
    qintptr frameCommand(int command);
    qintptr toActiveChild(int command, const CommandArgs& args);
    void defaultCommand(int command);
    void fillWindowList(QMenu* popup);
    void installAccelerators();
    void onDestroy();
    int32_t measureDisplayResolution() const;

    ShellState& state_;
    FrameOptions options_;
    ClientArea* client_ = nullptr;
    const MenuTable* menu_ = nullptr;
    std::array<ToolbarButton*, 4> buttons_{};
    std::map<CommandOwner, std::unique_ptr<CommandTarget>> owners_;
    bool destroyed_ = false;
    int commandDepth_ = 0;
};

} // namespace mvx
