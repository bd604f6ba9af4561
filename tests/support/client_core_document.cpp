/*
 * Builds the client's configuration documents for tests: it pins the inputs, picks the one-server
 * or selector form by node count, and adds a fixed loopback controller endpoint.
 */
#include "client_core_document.h"

#include "sample_server_nodes.h"
#include "tunnel/engine/controller_endpoint.h"
#include "tunnel/singbox_config_builder.h"

namespace client_core_document {

QByteArray build(const QList<ServerNode>& nodes, bool smartMode) {
    sample_nodes::pinDocumentInputs();
    const QString ruleSetDirectory = "/home/someone/.local/share/tunvexa";
    // Exactly one node takes the one-server form. Zero or several take the selector form with
    // index 0 selected.
    const QString text = nodes.size() == 1
                             ? SingboxConfigBuilder::build(nodes.front(), smartMode, ruleSetDirectory)
                             : SingboxConfigBuilder::buildSelector(nodes, 0, smartMode, ruleSetDirectory);
    const ControllerEndpoint endpoint{QUrl("http://127.0.0.1:39090"), "c2VjcmV0LW9mLXRoaXMtbGF1bmNo"};
    return withControllerEndpoint(text, endpoint).toUtf8();
}

// Uses the default smartMode of true.
QByteArray typical() {
    return build(sample_nodes::allProtocols());
}

}  // namespace client_core_document
