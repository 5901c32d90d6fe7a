#include "shell/app/download_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace mvx {

DownloadDirectoryChoice chooseDownloadDirectory() {
    const QSettings settings(QStringLiteral("morvalix"), QStringLiteral("morvalix"));
    QString named = settings.value(QLatin1String(kDownloadDirectoryKey)).toString().trimmed();
    DownloadDirectoryChoice choice;
    if (named.isEmpty()) return choice;
    if (named == QLatin1String("~") || named.startsWith(QLatin1String("~/")))
        named = QDir::homePath() + named.mid(1);
    const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(named));
    const QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
        choice.problem = QStringLiteral("%1 is not a folder").arg(path);
    } else if (!info.exists() && !QDir().mkpath(path)) {
        choice.problem = QStringLiteral("%1 cannot be made").arg(path);
    } else if (!QFileInfo(path).isWritable()) {
        choice.problem = QStringLiteral("%1 cannot be written to").arg(path);
    } else {
        choice.path = QFile::encodeName(path).toStdString();
    }
    return choice;
}

QString downloadDirectoryProblemText(const DownloadDirectoryChoice& choice) {
    return QStringLiteral("The download directory of the settings cannot be used: %1. Received "
                          "files go to the current directory.")
        .arg(choice.problem);
}

} // namespace mvx
