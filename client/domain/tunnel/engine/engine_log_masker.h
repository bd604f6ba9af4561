#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Hides the tunnel's server addresses in the log lines the engine hands on. The table is rebuilt from
// every configuration document and never cleared, so the last tunnel's servers stay masked in later lines.
class EngineLogMasker {
public:
    // Replaces the table with the servers of the document's outbounds: "server:port" and the bare server,
    // each mapped to its masked form. A fault in the document ends the building and keeps what was
    // gathered before it.
    void buildSanitizeMap(const QString& configText);
    // The line with every server-and-port key replaced first, then every bare server.
    QString sanitizeLog(QString line) const;
    // All labels but the last two, followed by the masking domain; the masking domain alone for names of
    // fewer than three labels and for IPv6 addresses.
    static QString maskHostname(const QString& host);

private:
    friend class EngineLogMaskingTest;

    // In insertion order; a key set again keeps its place.
    QList<QPair<QString, QString>> sanitizeMap_;
};
