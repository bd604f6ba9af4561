#include "platform/code_requirement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>  // cms.h declares its PEM readers only when pem.h came first
#include <openssl/x509v3.h>

#include <openssl/cms.h>

#include <cstring>

namespace {

// Signatures and anchors are a few certificates; a larger file is not one of ours.
constexpr off_t maxSmallFileSize = 1024 * 1024;

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;

// Reads a small regular file. The path may come from the peer's side of the file system, so the open
// must not hang on a FIFO or device, and nothing but a regular file of modest size is read.
std::optional<std::string> readSmallFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxSmallFileSize)
        return std::string();
    std::string data(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pread(fd.get(), data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n <= 0) return std::string();
        done += static_cast<std::size_t>(n);
    }
    return data;
}

CmsPtr parseSignature(const std::string& data) {
    BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!bio) return nullptr;
    if (data.rfind("-----BEGIN", 0) == 0)
        return CmsPtr(PEM_read_bio_CMS(bio.get(), nullptr, nullptr, nullptr));
    return CmsPtr(d2i_CMS_bio(bio.get(), nullptr));
}

// Tells a signature over other bytes from a chain that does not reach the anchor, by the reasons
// OpenSSL left on this thread's error queue.
CodeCheckStatus classifyVerifyFailure() {
    CodeCheckStatus status = CodeCheckStatus::malformedSignature;
    while (const unsigned long error = ERR_get_error()) {
        if (ERR_GET_LIB(error) != ERR_LIB_CMS) continue;
        const int reason = ERR_GET_REASON(error);
        if (reason == CMS_R_CERTIFICATE_VERIFY_ERROR) status = CodeCheckStatus::untrustedSigner;
        if (reason == CMS_R_VERIFICATION_FAILURE || reason == CMS_R_CONTENT_VERIFY_ERROR)
            status = CodeCheckStatus::codeModified;
    }
    return status;
}

std::optional<std::string> onlyOrganisationalUnit(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int first = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    if (first < 0 || X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, first) >= 0)
        return std::nullopt;
    unsigned char* utf8 = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, first)));
    if (length < 0) return std::nullopt;
    std::string unit(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return unit;
}

}  // namespace

std::optional<CodeRequirement> CodeRequirement::create(const std::string& teamIdentifier,
                                                       const std::string& trustAnchorPath) {
    if (teamIdentifier.empty()) return std::nullopt;
    const auto pem = readSmallFile(trustAnchorPath);
    if (!pem || pem->empty()) return std::nullopt;

    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    if (!store || !bio) return std::nullopt;
    int anchors = 0;
    while (X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        if (X509_STORE_add_cert(store.get(), certificate.get()) != 1) return std::nullopt;
        ++anchors;
    }
    ERR_clear_error();  // the read loop ends on an "no start line" error
    if (anchors == 0) return std::nullopt;
    // CMS checks signers for e-mail protection unless told otherwise; code signing is checked on the
    // leaf below instead.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return CodeRequirement(teamIdentifier, std::move(store));
}

CodeCheckStatus CodeRequirement::checkValidity(const GuestCode& code) const {
    const auto signature = readSmallFile(code.executablePath() + ".sig");
    if (!signature) return CodeCheckStatus::unsignedCode;
    CmsPtr cms = parseSignature(*signature);
    ERR_clear_error();
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        CMS_is_detached(cms.get()) != 1 || sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
        return CodeCheckStatus::malformedSignature;

    if (::lseek(code.executableFd(), 0, SEEK_SET) != 0) return CodeCheckStatus::codeModified;
    BioPtr content(BIO_new_fd(code.executableFd(), BIO_NOCLOSE));
    if (!content) return CodeCheckStatus::malformedSignature;
    if (CMS_verify(cms.get(), nullptr, anchors_.get(), content.get(), nullptr, CMS_BINARY) != 1)
        return classifyVerifyFailure();

    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    const bool met =
        signers != nullptr && sk_X509_num(signers) == 1 && leafMeetsRequirement(sk_X509_value(signers, 0));
    sk_X509_free(signers);
    return met ? CodeCheckStatus::satisfied : CodeCheckStatus::requirementNotMet;
}

bool CodeRequirement::leafMeetsRequirement(X509* leaf) const {
    const bool codeSigning = (X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) != 0 &&
                             (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) != 0;
    const bool signs = (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) != 0;
    return codeSigning && signs && onlyOrganisationalUnit(leaf) == teamIdentifier_;
}
