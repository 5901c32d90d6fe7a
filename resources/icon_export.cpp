// morvalix-icons OUTDIR: writes the program's icon as the desktops' icon
// theme wants it, OUTDIR/hicolor/SIZExSIZE/apps/morvalix.png for every
// installed size and OUTDIR/hicolor/scalable/apps/morvalix.svg. The build
// runs it; the install copies what it wrote.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdio>

#include "resources/program_icon.h"

namespace {

bool writeSvg(const QString& path) {
    QFile f(path);
    const std::string svg = mvx::programIconSvg();
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(svg.data(), static_cast<qint64>(svg.size())) ==
               static_cast<qint64>(svg.size()) &&
           f.flush();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvalix-icons OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/hicolor"));
    for (int size : mvx::kProgramIconSizes) {
        const QString dir = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = out.filePath(dir + QStringLiteral("/morvalix.png"));
        if (!out.mkpath(dir) || !mvx::drawProgramIcon(size).save(path, "PNG")) {
            std::fprintf(stderr, "morvalix-icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const QString svg = out.filePath(QStringLiteral("scalable/apps/morvalix.svg"));
    if (!out.mkpath(QStringLiteral("scalable/apps")) || !writeSvg(svg)) {
        std::fprintf(stderr, "morvalix-icons: cannot write %s\n", qPrintable(svg));
        return 1;
    }
    return 0;
}
