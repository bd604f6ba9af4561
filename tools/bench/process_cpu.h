#pragma once

#include <sys/resource.h>
#include <QByteArray>
#include <QFile>
#include <QString>

// CPU seconds (user and system) of `who`: RUSAGE_SELF, or RUSAGE_CHILDREN for the children reaped.
inline double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Writes `bytes` to `path`, or ends the benchmark: a run on a half-written file measures nothing.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}
