// Throughput of the log store and speed of the node document reader.
//
//   addSingboxLine: lines per second into a full store (500 entries) with a listener attached that
//   reads the list on every notification, as a log view does. The lines mix the tunnel core's shapes:
//   coloured level words with elapsed seconds, timestamp-prefixed lines, start-up lines and plain
//   progress lines.
//   parseV1Nodes: time for a 1,000-node document (best and median of repeated runs).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "logs/log_service.h"
#include "nodes/subscription_parser.h"

namespace {

// Builds the benchmark's inputs and times two things: how fast the log store takes tunnel-core
// lines when it is full and has a listener, and how long the node document reader takes on a
// 1,000-node document. The log lines come from `tunnelCoreLines` and are fed to
// `LogService::addSingboxLine`. The store is filled to `kCapacity` before the listener is
// connected, so every timed line pushes out an old entry. The document comes from `nodeDocument`
// and is parsed 200 times. The best and median of those runs are printed.
QStringList tunnelCoreLines(int count) {
    const QString esc(QChar(0x1B));
    const QStringList levels = {esc + "[36mINFO" + esc + "[0m", esc + "[33mWARN" + esc + "[0m",
                                esc + "[31mERROR" + esc + "[0m", esc + "[37mDEBUG" + esc + "[0m"};
    const QStringList hosts = {"www.example.com:443", "142.250.72.14:443", "cdn.example.net:80",
                               "[2001:db8::1]:443", "api.example.org:8443"};
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        // Every seventh line gets a non-INFO level and the rest are INFO; for example i=7 picks
        // index 1+7%3=2 (ERROR), i=14 picks 3 (DEBUG) and i=0 picks 1 (WARN).
        const QString level = levels[i % 7 == 0 ? 1 + i % 3 : 0];
        // With 4096 lines the largest id is 1,000,000,000 + 7919·4095 = 1,032,428,305, so the
        // unsigned sum stays below its limit.
        const QString id = QString::number(1000000000u + 7919u * i);
        const QString conn = esc + "[38;5;" + QString::number(i % 256) + "m[" + id + " " +
                             QString::number(i % 900) + "ms]" + esc + "[0m ";
        const QString host = hosts[i % hosts.size()];
        // The shapes cycle every six lines: two coloured inbound lines, one timestamped coloured
        // outbound line, one DNS line, one router line, and one last line of another kind.
        switch (i % 6) {
            case 0:
            case 1:
                lines << level + "[" + QString::number(i % 10000).rightJustified(4, '0') + "] " + conn +
                             "inbound/tun[tun-in]: inbound connection to " + host;
                break;
            case 2:
                lines << "+0800 2024-05-01 12:00:" + QString::number(i % 60).rightJustified(2, '0') + " " +
                             level + " " + conn + "outbound/vless[proxy]: outbound connection to " + host;
                break;
            case 3:
                lines << "+0800 2024-05-01 12:00:00 INFO [" + id + " 3ms] dns: exchanged " + host +
                             " IN A 93.184.216.34";
                break;
            case 4:
                lines << "INFO[" + QString::number(i % 10000).rightJustified(4, '0') + "] router: match[" +
                             QString::number(i % 40) + "] rule_set=[geosite-cn] => direct";
                break;
            default:
                // Only i%6==5 reaches this branch, so i%12 is 5 or 11 and half of these lines are
                // FATAL start-up lines.
                lines << (i % 12 == 5 ? QString("FATAL[0000] start service: start inbound/tun[tun-in]: "
                                                "configure tun interface")
                                      : "Switching to node-" + QString::number(i % 50) + " ...");
        }
    }
    return lines;
}

QByteArray nodeDocument(int count) {
    const char* protocols[] = {"vless", "vmess", "vmess", "trojan", "shadowsocks"};
    const char* names[] = {"香港", "日本", "新加坡", "美国", "台湾", "德国", "Premium"};
    // An ordered JSON value keeps keys in insertion order, so the dumped text has the same layout
    // on every run.
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        nlohmann::ordered_json node = {
            {"name_zh", std::string(names[i % 7]) + " " + std::to_string(i)},
            {"name_en", "Node " + std::to_string(i) + (i % 3 ? " HK" : "")},
            {"region", i % 2 ? "" : "JP"},
            {"server", "n" + std::to_string(i) + ".example.net"},
            {"server_port", 443 + i % 100},
            {"protocol", protocols[i % 5]},
        };
        // The branches follow the protocol picked by i%5: 0 is vless, with flow and reality TLS; 2
        // is vmess, with websocket transport and SNI; 4 is shadowsocks, with a method. Indices 1
        // and 3 carry no extra fields.
        if (i % 5 == 0) {
            node["flow"] = "xtls-rprx-vision";
            node["tls"] = {{"sni", "www.example.com"},
                           {"reality",
                            {{"public_key", "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw"},
                             {"short_id", "6ba85179e30d4fc2"}}}};
        } else if (i % 5 == 2) {
            node["transport"] = {
                {"type", "ws"}, {"path", "/ray"}, {"headers", {{"Host", "cdn.example.net"}}}};
            node["tls"] = {{"sni", "cdn.example.net"}};
        } else if (i % 5 == 4) {
            node["method"] = "2022-blake3-aes-128-gcm";
        }
        nodes.push_back(std::move(node));
    }
    return QByteArray::fromStdString(nlohmann::ordered_json{{"version", 1}, {"nodes", nodes}}.dump());
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);

    const QStringList lines = tunnelCoreLines(4096);
    LogService log;
    // The store is filled before the listener is attached, so the fill is neither timed nor heard.
    for (int i = 0; i < LogService::kCapacity; ++i) log.addSingboxLine(lines[i % lines.size()]);
    qsizetype seen = 0;
    QObject::connect(&log, &Observable::changed, [&] {
        const auto entries = log.logs();
        // The listener adds to `seen` on every notification, and `seen` is printed, so the read of
        // the list has an effect.
        seen += entries.size() + entries.last().message.size();
    });
    constexpr int kLines = 1'000'000;
    QElapsedTimer timer;
    timer.start();
    // Masking with 4095 is the same as i%4096 only because the line list holds exactly 4096
    // entries.
    for (int i = 0; i < kLines; ++i) log.addSingboxLine(lines[i & 4095]);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("addSingboxLine: %d lines in %.3f s = %.0f lines/s (cap full, listener attached; %lld)\n",
                kLines, seconds, kLines / seconds, static_cast<long long>(seen % 10));

    const QByteArray document = nodeDocument(1000);
    std::vector<double> runs;
    for (int i = 0; i < 200; ++i) {
        timer.start();
        const auto nodes = SubscriptionParser::parseV1Nodes(document, "0b6e3c1e-7f1d-4d0a-9a51-3c2f5f2f1a10");
        runs.push_back(timer.nsecsElapsed() / 1e6);
        // A parse that returns any count but 1000 ends the run with exit code 1, so a broken
        // reader gives no timing.
        if (nodes.size() != 1000) return 1;
    }
    std::sort(runs.begin(), runs.end());
    // With 200 sorted runs, index 100 is the upper of the two middle values.
    std::printf("parseV1Nodes: 1000 nodes (%lld bytes) best %.2f ms, median %.2f ms\n",
                static_cast<long long>(document.size()), runs.front(), runs[runs.size() / 2]);
    return 0;
}
