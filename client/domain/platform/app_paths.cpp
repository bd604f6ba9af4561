#include "platform/app_paths.h"

#include <QDir>
#include <QStandardPaths>

QString appSupportDirectory() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(path);
    return path;
}
