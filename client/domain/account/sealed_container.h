#pragma once

#include <QByteArray>
#include <QString>

// The AES-256-GCM container that the endpoint lists and the node document travel in: Base64 text
// (surrounding white space allowed) of a 12-byte nonce, the cipher text and a 16-byte tag, without
// associated data. Answers the plaintext; raises AppError for an empty body, text that is not Base64, a
// container shorter than 56 bytes and a tag that does not match. `source` names the body in the
// messages (its URL).
QByteArray openSealedContainer(const QByteArray& body, const QByteArray& key, const QString& source);
