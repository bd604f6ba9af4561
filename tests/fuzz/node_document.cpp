// The node document and what is built from it: the nodes the parser reads go into the tunnel core's
// selector configuration, in either mode and with a chosen node that may lie past the end of the list, and
// whatever configuration the client builds, the root helper accepts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/app_error.h"
#include "core_document.h"
#include "nodes/subscription_parser.h"
#include "tunnel/singbox_config_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QList<ServerNode> nodes;
    try {
        nodes =
            SubscriptionParser::parseV1Nodes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                                             "5f1c9a52-3d4e-4b7a-9c21-8e6f0d2a7b31");
    } catch (const AppError&) {
        return 0;
    }
    if (nodes.isEmpty()) return 0;
    const int selected = int(size % std::size_t(nodes.size() + 1));
    QString document;
    // A chosen node the core could not use is refused here, as the VPN service refuses it.
    try {
        document = SingboxConfigBuilder::buildSelector(nodes, selected, size % 2 == 0, "/var/lib/tunvexa");
    } catch (const AppError&) {
        return 0;
    }
    try {
        CoreDocument::accepted(document.toStdString(), {"/var/lib/tunvexa", TUNVEXA_RULE_SETS});
    } catch (const CoreDocument::Refused& e) {
        std::fprintf(stderr, "the helper refuses a document the client built: %s\n", e.what());
        std::abort();
    }
    return 0;
}
