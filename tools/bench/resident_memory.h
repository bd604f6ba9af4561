#pragma once

#include <QByteArray>
#include <QFile>

// This process's resident memory in KB (VmRSS of /proc/self/status), or -1 where it cannot be read.
// Header only, so that the minimal baseline program takes it without linking anything of the client.
inline qint64 residentKb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}
