#pragma once

#include <QList>

#include "nodes/server_node.h"

// One node of each protocol with every optional field filled, as the expected configuration documents
// under tests/fixtures/config/ describe them.
namespace sample_nodes {

ServerNode vlessReality();
ServerNode vmessWs();
ServerNode vmessTcp();
ServerNode shadowsocks();
ServerNode trojan();

// The five above, in the order of ProxyProtocol.
QList<ServerNode> allProtocols();

// A trojan node numbered `id` and called `name`, at NAME.example.net:443 (lower case), with a password.
ServerNode trojanNamed(int id, const QString& name);

// `node` after `change` has been applied to it.
template <typename Change>
ServerNode changed(ServerNode node, Change change) {
    change(node);
    return node;
}

// Pins the inputs the configuration document reads besides its nodes: API origin
// https://account.tunvexa.example, resolvers 1.1.1.1 (remote) and 223.5.5.5 (local).
void pinDocumentInputs();

}  // namespace sample_nodes
