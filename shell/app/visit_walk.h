#pragma once
// A whole visit to the picture service, made as a user makes it: keys and
// mouse clicks on the program's windows, from the dialing directory to
// Exit. The screenshot tool takes a picture at each step, the end-to-end
// test checks what the windows show at each step, and the visit benchmark
// times the steps.
//
// The walk is driven by a timer that looks every few milliseconds whether
// the program shows what the next step waits for; when it does, reached()
// tells the observers, and the step's action (a key, a click) is carried
// out once the observers have returned. Actions that open a modal dialog
// or run a transfer do not return until it ends, so each runs from a timer
// of its own, and the walk goes on looking from inside their event loops.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

class QListWidget;

namespace mvx {

class DocumentWindow;
class FrameWindow;
class RemoteMenu;
class Shell;
struct ShellState;

enum class WalkStep {
    Started,      // the terminal with the modem's answer to the reset
    Directory,    // Alt+D: the dialing directory, the service's entry chosen
    Dialing,      // OK: the Dial dialog counts down to the next redial
    Connected,    // CONNECT on the terminal, "ON LINE" in the status line
    Welcome,      // the service's ANSI welcome and its name prompt
    MainMenu,     // the name typed: the service's text menu
    Download,     // G: the menu file arrives by itself (the progress dialog)
    Areas,        // the remote menu opens with the area list
    Directories,  // an area chosen: its directories
    Pictures,     // a directory chosen: its pictures, the chosen ones marked
    Documents,    // OK: the pictures open with their texts
    Zoomed,       // one of them zoomed, decoded sharp at its window's size
    TerminalMode, // Alt+T: the terminal and the service's text menu again
    LoggedOff,    // Q: the service says goodbye and ends the call
    HungUp,       // Alt+H: the modem hung up, "OFF LINE"
    Exited,       // Alt+X: the program has closed its frame
};

inline constexpr int kWalkSteps = static_cast<int>(WalkStep::Exited) + 1;

// A file-name-like name of the step, numbered in walk order
// ("01-started", ..., "16-exited").
std::string walkStepName(WalkStep step);

struct WalkPlan {
    // The dialing directory entry whose name begins with this; empty when
    // the line reaches the service without a call (a serial line straight
    // to it): the walk then starts at the welcome, and the first key (a CR)
    // wakes the service.
    QString entry = QStringLiteral("Demo service");
    QString user = QStringLiteral("Visitor");
    int area = 1, directory = 0;           // in the demo: the three escape-time fractals
    std::vector<int> pictures = {0, 1, 2}; // rows of the picture list
    int zoom = 1;                          // which of them is zoomed
    // The walk ends once this step's action has been carried out.
    WalkStep last = WalkStep::Exited;
    // How long any one step may take to show, and how often the walk looks.
    int stepTimeoutMs = 60000;
    int pollMs = 5;
};

class VisitWalk : public QObject {
    Q_OBJECT
public:
    VisitWalk(Shell& shell, ShellState& state, WalkPlan plan, QObject* parent = nullptr);
    ~VisitWalk() override;

    // Starts looking for the first step.
    void start();
    bool done() const { return done_; }
    // Why the walk stopped short: the step it waited for and what was
    // missing; empty while it runs and after a whole walk.
    const QString& failure() const { return failure_; }
    WalkStep current() const { return step_; }
    const WalkPlan& plan() const { return plan_; }

    // What the steps look at, for the observers as well.
    FrameWindow* frame() const;
    RemoteMenu* remoteMenu() const;
    // The documents open now, in the order they were opened.
    QList<DocumentWindow*> documents() const;
    // The terminal's rows (all 96, trailing blanks dropped), one line each.
    QString terminalText() const;
    // The modal dialog up now, if any.
    static QWidget* modalDialog();
    // The Download dialog of the transfer running now or closing: the
    // Download step may be seen as it closes (a fast line leaves the
    // transfer no wait between the file's end and the dialog's).
    QWidget* transferDialog() const { return transfer_; }

signals:
    // The program shows what step waits for; its action follows once the
    // observers have returned.
    void reached(mvx::WalkStep step);
    // The walk is over: whole (failure() empty) or stopped short.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ready(WalkStep step);
    void act(WalkStep step);
    void poll();
    void fail(const QString& why);
    void finish();
    // Carries out an input from a timer of its own (see the top).
    template <typename F> void later(F f);

    // Input as a user gives it.
    void activate(QWidget* w);
    void click(QWidget* w, QPoint at = {});
    void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void typeText(const QString& text);
    void doubleClickRow(QListWidget* list, int row);
    void clickRow(QListWidget* list, int row);
    bool screenShows(const QString& text) const;

    Shell& shell_;
    ShellState& state_;
    WalkPlan plan_;
    QTimer poll_;
    QTimer deadline_;
    WalkStep step_ = WalkStep::Started;
    bool acting_ = false;
    bool done_ = false;
    QString failure_;
    QString waitingFor_;
    int documentsBefore_ = 0;
    QPointer<QWidget> transfer_;
};

} // namespace mvx
