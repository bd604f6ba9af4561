#include "renamed_program.h"

#include <QFile>
#include <QtGlobal>

// Replaces any file at the link's path and aborts the whole test run when the link cannot be made.
QString linkUnderName(const QString& executable, const QString& directory, const QString& name) {
    const QString link = directory + "/" + name;
    QFile::remove(link);
    if (!QFile::link(executable, link))
        qFatal("cannot link %s as %s", qPrintable(executable), qPrintable(link));
    return link;
}
