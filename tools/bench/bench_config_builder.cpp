// Time of building the selector form of the tunnel configuration (document and its text) for node lists
// of several sizes. The target is under 5 ms for 1,000 nodes.
#include <QElapsedTimer>
#include <QList>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app_config.h"
#include "services/singbox_config_builder.h"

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
        node.password = "bench-password";
        nodes << node;
    }
    return nodes;
}

}  // namespace

int main() {
    AppConfig::setApiBaseUrl("https://account.tunvexa.example");
    std::printf("buildSelector (document and compact text), median of the runs\n");
    for (const int count : {10, 100, 1000}) {
        const auto nodes = nodeList(count);
        const int runs = count >= 1000 ? 50 : 200;
        std::vector<double> millis;
        size_t bytes = 0;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            const auto text = SingboxConfigBuilder::buildSelector(nodes, count / 2, true, "/tmp/rule-sets");
            millis.push_back(timer.nsecsElapsed() / 1e6);
            bytes = text.size();
        }
        std::sort(millis.begin(), millis.end());
        std::printf("%5d nodes: median %8.3f ms, best %8.3f ms, worst %8.3f ms (%zu characters)\n", count,
                    millis[millis.size() / 2], millis.front(), millis.back(), bytes);
    }
    return 0;
}
