/*
 * Manages the tunnel core's log file in one directory. beginRun moves the previous run's file to a
 * ".1" copy and returns the fresh path. keepWithinLimit empties the file once it grows past the
 * limit, and fatalReason reads the file's tail for the last FATAL message. All three use one path,
 * so beginRun belongs before the core starts writing.
 */
#include "services/engine/core_output_log.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// Reading the end of the file is enough: the FATAL line is the core's last word.
constexpr qint64 tailLength = 64 * 1024;

}  // namespace

CoreOutputLog::CoreOutputLog(QString directory, qint64 sizeLimit)
    : directory_(std::move(directory)), sizeLimit_(sizeLimit) {}

QString CoreOutputLog::path() const {
    return directory_ + QStringLiteral("/sing-box.log");
}

QString CoreOutputLog::beginRun() const {
    const QString current = path();
    const QString previous = current + QStringLiteral(".1");
    if (QFile::exists(current)) {
        QFile::remove(previous);
        // QFile::rename does not overwrite an existing file, so the older copy is removed first;
        // only one earlier run is kept.
        QFile::rename(current, previous);
    }
    return current;
}

void CoreOutputLog::keepWithinLimit() const {
    QFile file(path());
    if (file.size() > sizeLimit_) file.resize(0);
}

std::optional<QString> CoreOutputLog::fatalReason() const {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    if (file.size() > tailLength) file.seek(file.size() - tailLength);
    static const QRegularExpression colour(QStringLiteral("\x1b\\[[0-9;]*m"));
    static const QRegularExpression fatal(QStringLiteral("FATAL(?:\\[\\d+\\])?\\s*(.*)$"));
    const QStringList lines = QString::fromUtf8(file.readAll()).remove(colour).split('\n');
    // Lines are scanned last to first, so the latest FATAL line with a non-empty message wins.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const auto match = fatal.match(*line);
        if (match.hasMatch() && !match.captured(1).trimmed().isEmpty()) return match.captured(1).trimmed();
    }
    return std::nullopt;
}
