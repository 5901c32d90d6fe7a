#pragma once
// The program's look: raised and sunken 3D panels on the silver grey of the
// period's desktops, navy highlights, black text, on any modern desktop.

class QApplication;

namespace mvx {

void applyPeriodLook(QApplication& app);

} // namespace mvx
