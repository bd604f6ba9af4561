#pragma once

#include <openssl/x509_vfy.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/guest_code.h"

// Outcome of checking code against a requirement; the number is what the log shows.
enum class CodeCheckStatus : int {
    satisfied = 0,
    unsignedCode = 1,        // no signature beside the executable
    malformedSignature = 2,  // not a detached CMS signature with exactly one signer
    untrustedSigner = 3,     // the signer's chain does not lead to the trust anchor
    codeModified = 4,        // the executable's bytes are not the bytes that were signed
    requirementNotMet = 5,   // the signer is not a code-signing certificate of the team
    executableTooLarge = 6,  // larger than any client of ours; never read
    weakDigest = 7,          // signed over a digest other than SHA-256, SHA-384 or SHA-512
};

// The requirement a client must meet: its executable carries a detached CMS signature (`<executable>.sig`,
// a regular file, not a link; DER with nothing after it, or PEM) over a SHA-2 digest, whose chain ends at
// the trust anchor and whose leaf certificate is for code signing and has the team identifier as its one
// organisational unit (subject OU). Executables over 256 MiB are refused unread. Outcomes are remembered
// per executable and signature file (device, inode, size, modification and change times), so a client
// is hashed once however often it is checked.
class CodeRequirement {
public:
    // None when the team identifier is empty or the trust anchor file holds no certificate.
    static std::optional<CodeRequirement> create(const std::string& teamIdentifier,
                                                 const std::string& trustAnchorPath);

    CodeCheckStatus checkValidity(const GuestCode& code) const;

private:
    struct StoreDeleter {
        void operator()(X509_STORE* store) const { X509_STORE_free(store); }
    };
    CodeRequirement(std::string teamIdentifier, std::string anchorText,
                    std::unique_ptr<X509_STORE, StoreDeleter> anchors)
        : teamIdentifier_(std::move(teamIdentifier)),
          anchorText_(std::move(anchorText)),
          anchors_(std::move(anchors)) {}

    CodeCheckStatus verify(const GuestCode& code, const std::string& signature) const;
    bool leafMeetsRequirement(X509* leaf) const;

    std::string teamIdentifier_;
    std::string anchorText_;
    std::unique_ptr<X509_STORE, StoreDeleter> anchors_;
};
