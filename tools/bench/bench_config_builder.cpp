// Time of building the selector form of the tunnel configuration (document and its text) for node lists
// of several sizes, beside the baseline of the same run: the JSON library serializing the same document,
// already built. Goals: at most 2 ms for 1,000 nodes and 10 ms for 5,000, and within 2x the baseline.
//
//   bench_config_builder [COUNT...]   (counts: 10 100 1000 5000)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "account/app_config.h"
#include "tunnel/singbox_config_builder.h"

namespace {

// A realistic mix: every protocol, half the servers named and half by address, some sharing a server.
QList<ServerNode> nodeList(int count) {
    QList<ServerNode> nodes;
    for (int i = 0; i < count; ++i) {
        ServerNode node;
        node.protocol = ProxyProtocol(i % 5);
        node.host = i % 2 ? QString("node%1.bench.tunvexa.example").arg(i % 400)
                          : QString("198.51.%1.%2").arg(i / 250).arg(i % 250);
        node.port = 443 + i;
        node.uuid = "5f0c2d1e-7a43-4b8e-9c61-0e2f3a4b5c6d";
        node.flow = "xtls-rprx-vision";
        node.sni = "www.example.com";
        node.publicKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
        node.shortId = "6ba85179e30d4fc2";
        node.wsPath = "/ray";
        node.method = "2022-blake3-aes-128-gcm";
        // A 16-byte key as the 2022 method needs: every node of the list is written.
        node.password = "AAECAwQFBgcICQoLDA0ODw==";
        nodes << node;
    }
    return nodes;
}

// The goal for a list of `count` nodes, in ms, or 0 where none is set.
double goalMs(int count) {
    if (count == 1000) return 2;
    if (count == 5000) return 10;
    return 0;
}

// Sorts `millis` and answers the middle one.
double medianOf(std::vector<double>& millis) {
    std::sort(millis.begin(), millis.end());
    return millis[millis.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument.toInt() <= 0) {
            std::printf("usage: bench_config_builder [COUNT...]\n");
            return 2;
        }
        counts.push_back(argument.toInt());
    }
    if (counts.empty()) counts = {10, 100, 1000, 5000};

    AppConfig::setApiBaseUrl("https://account.tunvexa.example");
    std::printf("buildSelector (document and compact text), median of the runs\n");
    double previousMs = 0;
    int previousCount = 0;
    for (const int count : counts) {
        const auto nodes = nodeList(count);
        const int runs = std::clamp(200'000 / count, 20, 200);
        const SingboxConfigBuilder::Json document =
            SingboxConfigBuilder::buildSelectorJson(nodes, count / 2, true, "/tmp/rule-sets");
        std::vector<double> millis;
        std::vector<double> serializerMillis;
        size_t bytes = 0;
        // Alternated, so that a burst of load elsewhere weighs on both alike.
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            const auto text = SingboxConfigBuilder::buildSelector(nodes, count / 2, true, "/tmp/rule-sets");
            millis.push_back(timer.nsecsElapsed() / 1e6);
            bytes = text.size();
            timer.restart();
            const std::string serialized = document.dump();
            serializerMillis.push_back(timer.nsecsElapsed() / 1e6);
        }
        const double median = medianOf(millis);
        const double serializer = medianOf(serializerMillis);
        std::printf("%5d nodes: median %8.3f ms, best %8.3f ms, worst %8.3f ms (%zu characters)", count,
                    median, millis.front(), millis.back(), bytes);
        if (goalMs(count) > 0) std::printf(", goal <= %.0f ms", goalMs(count));
        // Time per node against the list before: near 1.0 when the building grows with the list.
        if (previousCount > 0)
            std::printf(", %.2fx the time per node of %d nodes",
                        (median / count) / (previousMs / previousCount), previousCount);
        std::printf(
            "\n       baseline: the JSON library serializes the built document in %8.3f ms; "
            "building it and its text takes %.2fx that (goal <= 2x)\n",
            serializer, median / serializer);
        previousMs = median;
        previousCount = count;
    }
    return 0;
}
