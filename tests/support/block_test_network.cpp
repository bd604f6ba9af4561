/*
 * Builds a private two-namespace network for the traffic-block tests and probes it. The
 * constructor moves this process into a fresh network namespace, makes a named outside namespace
 * joined to it by a veth pair, addresses both ends, and starts a listener there. Each set-up step
 * goes through run(), which stops at the first failure and leaves its text in error. reaches()
 * tests TCP from this side, and the two nft queries see only the namespace this process now lives
 * in. The destructor ends the server before it deletes the outside namespace.
 */
#include "block_test_network.h"

#include <sched.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QTcpSocket>

namespace {

// Accepts on every address of the outside namespace and closes each connection at once.
const char* kServerScript =
    "import socket\n"
    "s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)\n"
    "s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
    "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "s.bind(('::', 8080))\n"
    "s.listen(64)\n"
    "print('listening', flush=True)\n"
    "while True:\n"
    "    c, _ = s.accept()\n"
    "    c.close()\n";

// Splits on single spaces and drops empty pieces, so an argument built this way can never hold a
// space.
QStringList words(const QString& line) {
    return line.split(' ', Qt::SkipEmptyParts);
}

// Stdout and stderr are merged and read only after the exit. The answer is the exit code, or -1
// when the program ran past 20 s or did not exit normally.
int runCommand(const QStringList& command, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(20000)) return -1;
    if (output) *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

// Root is checked first, then nft and ip in that order on PATH; the first missing one is the
// answer.
std::optional<QString> BlockTestNetwork::missingPrerequisite() {
    if (::geteuid() != 0) return QStringLiteral("the traffic block needs root (nft and network namespaces)");
    for (const char* program : {"nft", "ip"})
        if (QStandardPaths::findExecutable(program).isEmpty())
            return QString("%1 is not installed (scripts/setup installs it)").arg(program);
    return std::nullopt;
}

// The process id in the name keeps the outside namespaces of test processes running side by side
// apart.
BlockTestNetwork::BlockTestNetwork() : outside_(QStringLiteral("tvx-block-%1").arg(::getpid())) {
    // Children started from now on (nft, ip, the tunnel core) live in the new namespace with this thread.
    if (::unshare(CLONE_NEWNET) != 0) {
        error = QStringLiteral("cannot make a network namespace: %1").arg(qt_error_string(errno));
        return;
    }
    // Prefix that runs the following command inside the outside namespace.
    const QString in = "ip netns exec " + outside_ + " ";
    const QStringList setUp{
        "ip link set lo up",
        "ip netns add " + outside_,
        "ip link add tvxb0 type veth peer name tvxb1 netns " + outside_,
        "ip addr add 192.0.2.1/24 dev tvxb0",
        "ip addr add 10.77.0.1/24 dev tvxb0",
        "ip -6 addr add 2001:db8:1::1/64 dev tvxb0 nodad",
        "ip link set tvxb0 up",
        "ip route add default via 192.0.2.2",
        "ip -6 route add default via 2001:db8:1::2",
        in + "ip link set lo up",
        in + "ip addr add 192.0.2.2/24 dev tvxb1",
        in + "ip addr add 10.77.0.2/24 dev tvxb1",
        in + "ip -6 addr add 2001:db8:1::2/64 dev tvxb1 nodad",
        in + "ip link set tvxb1 up",
        in + "ip addr add 198.51.100.7/32 dev lo",
        in + "ip addr add 203.0.113.50/32 dev lo",
        in + "ip -6 addr add 2001:db8:7::7/128 dev lo",
        in + "ip -6 addr add 2001:db8:50::50/128 dev lo",
    };
    for (const QString& line : setUp)
        if (!run(words(line))) return;
    server_.setProcessChannelMode(QProcess::MergedChannels);
    // The script is appended after splitting, so it stays one argument despite its spaces and
    // newlines.
    server_.start(QStringLiteral("ip"), words("netns exec " + outside_ + " /usr/bin/python3 -c")
                                            << kServerScript);
    // The script prints "listening" only after bind and listen, so every outside address accepts
    // connections once this succeeds.
    if (!server_.waitForReadyRead(20000) || !server_.readLine().startsWith("listening"))
        error = QStringLiteral("the outside server did not start: ") + QString::fromUtf8(server_.readAll());
}

BlockTestNetwork::~BlockTestNetwork() {
    if (server_.state() != QProcess::NotRunning && server_.processId() > 0) {
        server_.kill();
        server_.waitForFinished(5000);
    }
    // Only the namespace this object made; this process's own goes when the process ends.
    if (!outside_.isEmpty()) runCommand(words("ip netns delete " + outside_));
}

// A timeout or crash gives -1, so it counts as a failure like any non-zero exit. The error holds
// the command and its merged output.
bool BlockTestNetwork::run(const QStringList& command) {
    QString output;
    if (runCommand(command, &output) == 0) return true;
    error = command.join(' ') + " failed: " + output;
    return false;
}

// A refusal, an unreachable address or 3 s without a connection all answer false.
bool BlockTestNetwork::reaches(const QString& address, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    return socket.waitForConnected(3000);
}

// nft exits non-zero when the table is absent in this namespace.
bool BlockTestNetwork::hasBlockTable() {
    return runCommand(words("nft list table inet tunvexa_block")) == 0;
}

// The exit status is ignored. When the table is absent, the answer is nft's error text, because
// both channels are merged.
QString BlockTestNetwork::blockTableListing() {
    QString output;
    runCommand(words("nft list table inet tunvexa_block"), &output);
    return output;
}
