#pragma once

#include <QString>
#include <optional>

// The tunnel core's standard output and error, kept in the application-support directory: "sing-box.log"
// for the current run, "sing-box.log.1" for the one before. The core appends to the file itself, so
// that its words survive the client; the client only bounds the file's size and reads back the reason a
// failed start gave.
class CoreOutputLog {
public:
    CoreOutputLog(QString directory, qint64 sizeLimit);

    QString path() const;
    // Starts a run: the last run's file becomes the previous one. Answers the file the core writes to.
    QString beginRun() const;
    // Empties the file once it has grown past the size limit (the core keeps appending to it).
    void keepWithinLimit() const;
    // The reason of the last FATAL line the core wrote ("start service: ..."), colour removed.
    std::optional<QString> fatalReason() const;

private:
    QString directory_;
    qint64 sizeLimit_;
};
