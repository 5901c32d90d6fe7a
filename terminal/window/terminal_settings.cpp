#include "terminal/window/terminal_settings.h"

#include <QSettings>

#include <algorithm>

namespace mvx {

namespace {

QSettings settings() {
    return QSettings(QStringLiteral("morvalix"), QStringLiteral("morvalix"));
}

constexpr const char* kScaleKey = "terminal/scale";
constexpr const char* kPasteDelayKey = "terminal/pasteLineDelayMs";

} // namespace

int TerminalSettings::scale() {
    bool ok = false;
    const int f = settings().value(QLatin1String(kScaleKey)).toInt(&ok);
    return ok ? f : 0;
}

void TerminalSettings::setScale(int factor) {
    settings().setValue(QLatin1String(kScaleKey), factor);
}

int TerminalSettings::pasteLineDelayMs() {
    bool ok = false;
    const int ms = settings().value(QLatin1String(kPasteDelayKey)).toInt(&ok);
    return ok ? std::clamp(ms, 0, 1000) : kDefaultPasteLineDelayMs;
}

void TerminalSettings::setPasteLineDelayMs(int ms) {
    settings().setValue(QLatin1String(kPasteDelayKey), std::clamp(ms, 0, 1000));
}

} // namespace mvx
