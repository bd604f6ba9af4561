/*
 * Opens the sealed endpoint and node containers. openSealedContainer checks the body, decodes it
 * strictly from Base64, checks the length and splits off the nonce. decipher then runs AES-256-GCM
 * over the rest through OpenSSL, raising AppError for each failure.
 */
#include "account/sealed_container.h"

#include <openssl/evp.h>

#include <memory>

#include "account/strict_base64.h"
#include "core/app_error.h"

namespace {

constexpr qsizetype kNonceLength = 12;
constexpr qsizetype kTagLength = 16;
// 56 bytes less the 12-byte nonce and the 16-byte tag leaves at least 28 bytes of cipher text.
constexpr qsizetype kMinimumContainer = 56;

// Raises when the tag does not match.
QByteArray decipher(const QByteArray& key, const QByteArray& nonce, const QByteArray& sealed) {
    if (key.size() != 32) throw AppError("The endpoint-list key must be 32 bytes");
    const QByteArray cipher = sealed.left(sealed.size() - kTagLength);
    // The copy is non-const because the tag control call takes a non-const pointer.
    QByteArray tag = sealed.right(kTagLength);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    QByteArray plain(cipher.size(), Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* nonceBytes = reinterpret_cast<const unsigned char*>(nonce.constData());
    // The order matters: the nonce length is set before the key and nonce, and the expected tag is
    // set before the final call, which is where GCM compares it. A null context stops the chain
    // before any call uses it.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, keyBytes, nonceBytes) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                          reinterpret_cast<const unsigned char*>(cipher.constData()), cipher.size()) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag.data()) == 1;
    if (!ok) throw AppError("AES-GCM could not be set up");
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                            &finalWritten) != 1)
        throw AppError("SecretBoxAuthenticationError: message authentication failed");
    // GCM writes no more than the cipher length, which is the size `plain` was given.
    plain.truncate(written + finalWritten);
    return plain;
}

}  // namespace

QByteArray openSealedContainer(const QByteArray& body, const QByteArray& key, const QString& source) {
    if (body.isEmpty()) throw AppError("Empty response from " + source);
    // toLatin1 turns a non-Latin-1 character into '?', which the strict decoder then rejects.
    const QByteArray bytes = decodeStrictBase64(QString::fromUtf8(body).trimmed().toLatin1());
    if (bytes.size() < kMinimumContainer) throw AppError("Encrypted data too short from " + source);
    return decipher(key, bytes.left(kNonceLength), bytes.mid(kNonceLength));
}
