#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <vector>

#include "nodes/server_node.h"

// Turns one node, or the whole node list, into the tunnel core's configuration document. Everything is
// static and free of input and output: the only outside values read are the account API origin
// (AppConfig) and the two resolver addresses (DeliverableSettings).
//
// The text forms are what the tunnel core is started with; the JSON forms are the same documents for
// callers that need to look inside (the engine's log masking reads the outbounds).
class SingboxConfigBuilder {
public:
    using Json = nlohmann::ordered_json;

    // Single-node form: the node's outbound is tagged "proxy".
    static QString build(const ServerNode& node, bool smartMode, const QString& ruleSetDir);
    static Json buildJson(const ServerNode& node, bool smartMode, const QString& ruleSetDir);

    // Selector form: node i is tagged nodeTag(i) and a "proxy" selector chooses among them, starting on
    // selectedIndex clamped into the list. Raises AppError for an empty list.
    static QString buildSelector(const QList<ServerNode>& nodes, int selectedIndex, bool smartMode,
                                 const QString& ruleSetDir);
    static Json buildSelectorJson(const QList<ServerNode>& nodes, int selectedIndex, bool smartMode,
                                  const QString& ruleSetDir);

    // The document of a test of servers through their own protocols, run by a core of the user's own
    // without a tunnel: the outbound of every node the core would take (nodes `outboundProblem` refuses
    // are left out), tagged nodeTag of the node's id, and a controller on the loopback address whose port
    // and secret the caller sets. No inbound, DNS, route, cache or log file: the core listens nowhere but
    // at its controller and touches no file.
    static QString buildOutboundTest(const QList<ServerNode>& nodes);
    static Json buildOutboundTestJson(const QList<ServerNode>& nodes);

    // "node-" followed by the decimal index: how the selector names a node.
    static QString nodeTag(int index);

private:
    // Indices of the nodes the tunnel core would take; raises AppError for an empty list or when the
    // selected node is not one of them.
    static std::vector<int> _usableNodes(const QList<ServerNode>& nodes, int selectedIndex);
    // The selector form around `nodeOutbounds` (the outbounds of the usable nodes, or none when the
    // caller writes them itself right after the selector).
    static Json _buildSelectorDocument(const QList<ServerNode>& nodes, const std::vector<int>& usable,
                                       int selectedIndex, Json nodeOutbounds, bool smartMode,
                                       const QString& ruleSetDir);
    // What goes around the tunnel, split as the rules name it: IP addresses and domain names.
    struct Bypass {
        QStringList addresses;
        QStringList domains;
    };

    static Json _buildDocument(const Bypass& bypass, Json nodeOutbounds, bool smartMode,
                               const QString& ruleSetDir);
    static Bypass _bypass(const QStringList& hosts);

    static Json _buildDns(const QStringList& domains);
    static Json _buildTunInbound();
    static Json _buildRoute(const Bypass& bypass, const QString& ruleSetDir);
    static Json _buildExperimental(bool smartMode);

    static Json _buildOutbound(const ServerNode& node, const QString& tag);
    static Json _buildVlessReality(const ServerNode& node, const QString& tag);
    static Json _buildVmessWs(const ServerNode& node, const QString& tag);
    static Json _buildVmessTcp(const ServerNode& node, const QString& tag);
    static Json _buildShadowsocks(const ServerNode& node, const QString& tag);
    static Json _buildTrojan(const ServerNode& node, const QString& tag);

    static bool _isIpAddress(const QString& text);
};
