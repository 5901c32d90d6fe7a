#pragma once
// The status line's sign that a capture to a file is running: "CAPTURE" at
// the right end of the third status field, the file's path as its tip. The
// field's own text (a document's page, the dialer's state) stays as it is.

#include <QLabel>

namespace mvx {

class TerminalWindow;

class CaptureIndicator : public QLabel {
public:
    // Lives in field (as its child) and follows the terminal's captures.
    CaptureIndicator(QLabel* field, TerminalWindow& terminal);

    void onCaptureChanged(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
};

} // namespace mvx
