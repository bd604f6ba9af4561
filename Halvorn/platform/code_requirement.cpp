#include "platform/code_requirement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>  // cms.h declares its PEM readers only when pem.h came first
#include <openssl/x509v3.h>

#include <openssl/cms.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace {

// Signatures and anchors are a few certificates; a larger file is not one of ours.
constexpr off_t maxSmallFileSize = 1024 * 1024;
// Larger than any client we ship; reading it through would only hold a connection slot.
constexpr off_t maxExecutableSize = 256 * 1024 * 1024;

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;

struct SmallFile {
    std::string data;
    struct stat info {};
};

// Reads a small regular file. The path may lie on the peer's side of the file system, so the name is
// first only looked up (a link found there is not followed when `followLink` is false), and nothing but a
// regular file of modest size is ever opened for reading: a FIFO or a device is never opened at all.
std::optional<SmallFile> readSmallFile(const std::string& path, bool followLink) {
    UniqueFd handle(::open(path.c_str(), O_PATH | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
    SmallFile file;
    if (!handle.valid() || ::fstat(handle.get(), &file.info) != 0) return std::nullopt;
    if (!S_ISREG(file.info.st_mode) || file.info.st_size > maxSmallFileSize) return SmallFile{};
    UniqueFd fd(::open(("/proc/self/fd/" + std::to_string(handle.get())).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return SmallFile{};
    file.data.assign(static_cast<std::size_t>(file.info.st_size), '\0');
    std::size_t done = 0;
    while (done < file.data.size()) {
        const ssize_t n =
            ::pread(fd.get(), file.data.data() + done, file.data.size() - done, static_cast<off_t>(done));
        if (n <= 0) return SmallFile{};
        done += static_cast<std::size_t>(n);
    }
    return file;
}

// What a verification outcome depends on besides the requirement itself.
using FileIdentity = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;
FileIdentity identityOf(const struct stat& info) {
    return {info.st_dev,          info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}
using VerificationKey = std::tuple<std::string, std::string, FileIdentity, FileIdentity>;

class VerificationCache {
public:
    std::optional<CodeCheckStatus> find(const VerificationKey& key) {
        std::lock_guard guard(lock_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    void remember(const VerificationKey& key, CodeCheckStatus status) {
        std::lock_guard guard(lock_);
        if (entries_.size() >= maxEntries) entries_.clear();
        entries_[key] = status;
    }

private:
    static constexpr std::size_t maxEntries = 256;
    std::mutex lock_;
    std::map<VerificationKey, CodeCheckStatus> entries_;
};

VerificationCache& verificationCache() {
    static VerificationCache cache;
    return cache;
}

// Only SHA-2 digests count: a SHA-1 or MD5 signature can be matched by other bytes.
bool strongDigest(int nid) {
    return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

bool signedOverStrongDigest(CMS_ContentInfo* cms) {
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, &signature);
    if (digest == nullptr || !strongDigest(OBJ_obj2nid(digest->algorithm))) return false;
    // A signature algorithm that names its own digest (sha1WithRSAEncryption) must name a strong one.
    int signatureDigest = NID_undef;
    if (signature != nullptr &&
        OBJ_find_sigid_algs(OBJ_obj2nid(signature->algorithm), &signatureDigest, nullptr) &&
        signatureDigest != NID_undef && !strongDigest(signatureDigest))
        return false;
    return true;
}

// Whether nothing but line ends and blanks is left in `bio`.
bool onlyBlanksLeft(BIO* bio) {
    char* rest = nullptr;
    const long length = BIO_get_mem_data(bio, &rest);
    return std::all_of(rest, rest + std::max(length, 0L),
                       [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
}

// A signature file is one structure and nothing else: text or bytes after it are not part of what was
// checked, and a file that carries them is not one we made.
CmsPtr parseSignature(const std::string& data) {
    if (data.rfind("-----BEGIN", 0) == 0) {
        BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
        if (!bio) return nullptr;
        CmsPtr cms(PEM_read_bio_CMS(bio.get(), nullptr, nullptr, nullptr));
        if (cms && !onlyBlanksLeft(bio.get())) return nullptr;
        return cms;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(data.size())));
    if (cms && p != reinterpret_cast<const unsigned char*>(data.data()) + data.size()) return nullptr;
    return cms;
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
    const auto anchorFile = readSmallFile(trustAnchorPath, /*followLink=*/true);
    if (!anchorFile || anchorFile->data.empty()) return std::nullopt;
    const std::string* pem = &anchorFile->data;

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
    return CodeRequirement(teamIdentifier, *pem, std::move(store));
}

CodeCheckStatus CodeRequirement::checkValidity(const GuestCode& code) const {
    struct stat executable {};
    if (::fstat(code.executableFd(), &executable) != 0) return CodeCheckStatus::codeModified;
    if (executable.st_size > maxExecutableSize) return CodeCheckStatus::executableTooLarge;
    const auto signature = readSmallFile(code.executablePath() + ".sig", /*followLink=*/false);
    if (!signature) return CodeCheckStatus::unsignedCode;

    const VerificationKey key{teamIdentifier_, anchorText_, identityOf(executable),
                              identityOf(signature->info)};
    if (const auto known = verificationCache().find(key)) return *known;
    const CodeCheckStatus status = verify(code, signature->data);
    verificationCache().remember(key, status);
    return status;
}

CodeCheckStatus CodeRequirement::verify(const GuestCode& code, const std::string& signature) const {
    CmsPtr cms = parseSignature(signature);
    ERR_clear_error();
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        CMS_is_detached(cms.get()) != 1 || sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
        return CodeCheckStatus::malformedSignature;
    if (!signedOverStrongDigest(cms.get())) return CodeCheckStatus::weakDigest;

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
