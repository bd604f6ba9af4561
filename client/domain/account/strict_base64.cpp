/*
 * Checks the shape of standard Base64 before Qt decodes it, so only well-formed text reaches
 * QByteArray::fromBase64.
 */
#include "account/strict_base64.h"

#include "core/app_error.h"

namespace {
bool isAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

QByteArray decodeStrictBase64(QByteArrayView text) {
    if (text.size() % 4 != 0)
        throw AppError(
            QString("FormatException: Base64 text of length %1 is not a multiple of 4").arg(text.size()));
    qsizetype padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) throw AppError("FormatException: Base64 text with more than two padding characters");
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        if (!isAlphabet(text[i]))
            throw AppError(QString("FormatException: invalid Base64 character at position %1").arg(i));
    }
    return QByteArray::fromBase64(text.toByteArray());
}
