#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "nodes/server_node.h"

// Reader of the v1 node document: UTF-8 JSON whose top-level object lists the nodes under "nodes".
class SubscriptionParser {
public:
    // The nodes of `text` in document order, each carrying `credential` (the package's uuid) as its
    // uuid or password. Elements that cannot be used (not an object, no server, port 0, unknown
    // protocol) are left out. Raises AppError, and returns nothing, when the text is not JSON, is not
    // an object, or a key that is read holds another JSON type than it should.
    static QList<ServerNode> parseV1Nodes(const QByteArray& text, const QString& credential);
    static QList<ServerNode> parseV1Nodes(const QString& text, const QString& credential) {
        return parseV1Nodes(text.toUtf8(), credential);
    }
};
