#include "own_tunnel_cores.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The test's temporary root in both spellings a process may show: as given and with links resolved.
QStringList testRoots() {
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) return {};
    const QString root = QFileInfo(dataHome).path();
    return {root, QFileInfo(root).canonicalFilePath()};
}

// The network namespace a process lives in, or nothing where it may not be read (another user's).
QByteArray networkNamespaceOf(const QString& proc) {
    char target[64];
    const ssize_t length = ::readlink(QFile::encodeName(proc + "/ns/net").constData(), target, sizeof target);
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

}  // namespace

bool anyTunnelCoreOfThisTest() {
    const QByteArray ownNetwork = networkNamespaceOf(QStringLiteral("/proc/self"));
    const QStringList roots = testRoots();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        const QString proc = QStringLiteral("/proc/") + pid;
        if (readAll(proc + "/comm").trimmed() != "sing-box") continue;
        // The real-core runs keep their cores in network namespaces of their own.
        const QByteArray network = networkNamespaceOf(proc);
        if (!ownNetwork.isEmpty() && !network.isEmpty() && network != ownNetwork) continue;
        if (roots.isEmpty()) return true;
        const QString cwd = QFileInfo(proc + "/cwd").symLinkTarget();
        const QString commandLine = QString::fromUtf8(readAll(proc + "/cmdline").replace('\0', ' '));
        for (const QString& root : roots)
            if (!root.isEmpty() && (cwd.startsWith(root + "/") || commandLine.contains(root + "/")))
                return true;
    }
    return false;
}
