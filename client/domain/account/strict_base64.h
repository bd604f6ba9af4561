#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Decodes standard Base64 ("+" and "/", "=" padding, length a multiple of 4) and raises AppError for
// anything else. Qt's own decoder skips characters it does not know, which would let a damaged text
// decode to different bytes instead of failing. The message never quotes the input: the texts decoded
// here are sealed credentials and server documents.
QByteArray decodeStrictBase64(QByteArrayView text);
