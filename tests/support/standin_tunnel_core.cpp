#include "standin_tunnel_core.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write is treated like a failed open and aborts the run, so a test never proceeds on
    // a partial file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

}  // namespace

QString StandInTunnelCore::executable() {
    return QStringLiteral(TUNVEXA_STANDIN_SINGBOX);
}

void StandInTunnelCore::installInto(const QString& directory) {
    const QString link = directory + "/sing-box";
    // Any existing entry is removed first because QFile::link fails when the link name already
    // exists.
    QFile::remove(link);
    if (!QFile::link(executable(), link)) qFatal("cannot link the stand-in into %s", qPrintable(directory));
    writeRuleSets(directory);
}

void StandInTunnelCore::writeRuleSets(const QString& directory) {
    QDir().mkpath(directory);
    // Each file gets a fixed four-byte header followed by a short text marker.
    writeFile(directory + "/geoip-cn.srs", QByteArray("SRS\x01", 4) + "test geoip");
    writeFile(directory + "/geosite-cn.srs", QByteArray("SRS\x01", 4) + "test geosite");
}

void StandInTunnelCore::setKnobs(const QString& directory, const QJsonObject& knobs) {
    // The whole knob file is replaced, so any knob left out of `knobs` is dropped.
    writeFile(directory + "/sing-box-standin.json", QJsonDocument(knobs).toJson(QJsonDocument::Compact));
}

QString StandInTunnelCore::configText(const QString& name) {
    QFile file(QStringLiteral(TUNVEXA_SOURCE_DIR "/tests/fixtures/tunnel_configs/") + name);
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

QStringList StandInTunnelCore::requests(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}
