// Making a listener's TLS contexts from its files. The files are read once
// through the permission checks and OpenSSL is given their bytes, so the
// file checked is the file used; the private key stays in secure memory.
#include "qelhost/tls_contexts.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <optional>

#include "qelhost/file_access.h"
#include "qelhost/secure_buffer.h"

namespace qelhost {
namespace {

constexpr size_t kMaxTlsFileBytes = 1 << 20;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Reports the failures of one listener, each naming the policy file, the
// key's line, the key and its file.
struct TlsReport {
    const HostConfig& config;
    std::vector<std::string>& errors;

    void fail(const char* key, const PathSetting& file, const std::string& reason) const
    {
        errors.push_back(config.file + ":" + std::to_string(file.line) + ": " + key + ": " +
                         file.path + ": " + reason);
    }
    void failPlain(const char* key, const PathSetting& file, const std::string& error) const
    {
        errors.push_back(config.file + ":" + std::to_string(file.line) + ": " + key + ": " + error);
    }
};

std::unique_ptr<BIO, BioFree> sMemoryBio(std::span<const u8> bytes)
{
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// The whole file (certificates), under the ordinary permission rules.
std::optional<std::string> sReadPublic(const TlsReport& report, const char* key,
                                       const PathSetting& setting)
{
    std::string error, text;
    auto file = OpenChecked(setting.path, FileSecrecy::Ordinary, error);
    if (file && ReadAll(*file, kMaxTlsFileBytes, text, error))
        return text;
    report.failPlain(key, setting, error);
    return std::nullopt;
}

std::optional<SecureBuffer> sReadKey(const TlsReport& report, const PathSetting& setting)
{
    std::string error;
    auto file = OpenChecked(setting.path, FileSecrecy::Secret, error);
    auto key = file ? ReadSecretFile(*file, kMaxTlsFileBytes, false, error) : std::nullopt;
    if (!key)
        report.failPlain("tls-key", setting, error);
    return key;
}

std::span<const u8> sBytes(const std::string& text)
{
    return {reinterpret_cast<const u8*>(text.data()), text.size()};
}

// Every certificate of a PEM text in order; none, with `reason`, when the
// text holds none or a broken one.
std::vector<X509Ptr> sCertificates(std::span<const u8> pem, std::string& reason)
{
    ERR_clear_error();
    auto bio = sMemoryBio(pem);
    std::vector<X509Ptr> certificates;
    while (bio) {
        X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (certificate == nullptr)
            break;
        // OpenSSL fills a certificate's extension cache on first use; filled
        // now, the certificate is never written to once threads share it.
        X509_check_purpose(certificate, -1, 0);
        certificates.emplace_back(certificate);
    }
    const unsigned long last = ERR_peek_last_error();
    const bool atEnd = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    if (!certificates.empty() && atEnd) {
        ERR_clear_error();
        return certificates;
    }
    reason = certificates.empty() && atEnd
                 ? "holds no PEM certificate"
                 : "not a readable PEM certificate file: " + TakeOpenSSLErrors();
    ERR_clear_error();
    return {};
}

// Never asks for a passphrase (OpenSSL's default would prompt on a terminal).
int sNoPassphrase(char*, int, int, void*)
{
    return -1;
}

SslCtxPtr sNewContext(const TlsReport& report, const ListenerConfig& listener,
                      const SSL_METHOD* method)
{
    SslCtxPtr context(SSL_CTX_new(method));
    if (context == nullptr ||
        SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        report.errors.push_back("listener " + listener.name +
                                ": no TLS context: " + TakeOpenSSLErrors());
        return nullptr;
    }
    SSL_CTX_set_read_ahead(context.get(), 0); // the library's in-clear check needs it
    SSL_CTX_set_mode(context.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

bool sTrustCertificates(const TlsReport& report, const ListenerConfig& listener, SSL_CTX* context)
{
    const auto text = sReadPublic(report, "tls-server-ca", listener.tlsServerCA);
    if (!text)
        return false;
    std::string reason;
    const auto authorities = sCertificates(sBytes(*text), reason);
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (const X509Ptr& authority : authorities) {
        if (X509_STORE_add_cert(store, authority.get()) != 1) {
            reason = "cannot be trusted: " + TakeOpenSSLErrors();
            break;
        }
    }
    if (!reason.empty())
        report.fail("tls-server-ca", listener.tlsServerCA, reason);
    return reason.empty();
}

SslCtxPtr sContextToServer(const TlsReport& report, const ListenerConfig& listener)
{
    SslCtxPtr context = sNewContext(report, listener, TLS_client_method());
    if (context == nullptr)
        return nullptr;
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    bool ok = true;
    if (!listener.tlsServerCA.empty()) {
        ok = sTrustCertificates(report, listener, context.get());
    } else if (SSL_CTX_set_default_verify_paths(context.get()) != 1) {
        report.errors.push_back("listener " + listener.name +
                                ": the system's trust store cannot be loaded: " +
                                TakeOpenSSLErrors());
        ok = false;
    }
    return ok ? std::move(context) : nullptr;
}

bool sUseCertificates(const TlsReport& report, const ListenerConfig& listener, SSL_CTX* context)
{
    const auto text = sReadPublic(report, "tls-cert", listener.tlsCert);
    if (!text)
        return false;
    std::string reason;
    auto chain = sCertificates(sBytes(*text), reason);
    if (!chain.empty() && SSL_CTX_use_certificate(context, chain.front().get()) != 1)
        reason = "cannot be used: " + TakeOpenSSLErrors();
    for (size_t i = 1; reason.empty() && i < chain.size(); ++i)
        if (SSL_CTX_add1_chain_cert(context, chain[i].get()) != 1)
            reason = "cannot be used: " + TakeOpenSSLErrors();
    if (!reason.empty())
        report.fail("tls-cert", listener.tlsCert, reason);
    return reason.empty();
}

bool sUseKey(const TlsReport& report, const ListenerConfig& listener, SSL_CTX* context)
{
    const auto bytes = sReadKey(report, listener.tlsKey);
    if (!bytes)
        return false;
    ERR_clear_error();
    auto bio = sMemoryBio(bytes->bytes());
    std::unique_ptr<EVP_PKEY, PKeyFree> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &sNoPassphrase, nullptr) : nullptr);
    if (key == nullptr) {
        report.fail("tls-key", listener.tlsKey,
                    "not a readable PEM private key (one without a passphrase): " +
                        TakeOpenSSLErrors());
        return false;
    }
    if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
        report.fail("tls-key", listener.tlsKey,
                    "does not match the certificate in " + listener.tlsCert.path + " (" +
                        TakeOpenSSLErrors() + ")");
        return false;
    }
    return true;
}

SslCtxPtr sContextToClient(const TlsReport& report, const ListenerConfig& listener)
{
    SslCtxPtr context = sNewContext(report, listener, TLS_server_method());
    if (context == nullptr || !sUseCertificates(report, listener, context.get()) ||
        !sUseKey(report, listener, context.get()))
        return nullptr;
    return context;
}

} // namespace

ListenerTls MakeListenerTls(const HostConfig& config, const ListenerConfig& listener,
                            std::vector<std::string>& errors)
{
    const TlsReport report{config, errors};
    ListenerTls tls;
    if (!listener.isMail())
        return tls;
    tls.serverName = !listener.tlsServerName.empty() ? listener.tlsServerName
                     : listener.server                ? listener.server->host
                                                      : std::string();
    if (listener.tlsServer != TlsMode::Never)
        tls.toServer = sContextToServer(report, listener);
    else if (!listener.tlsServerCA.empty())
        sReadPublic(report, "tls-server-ca", listener.tlsServerCA); // the permission rules only
    const bool certificateGiven = !listener.tlsCert.empty() && !listener.tlsKey.empty();
    if (listener.tlsClient != TlsMode::Never && certificateGiven) {
        tls.toClient = sContextToClient(report, listener);
    } else {
        if (!listener.tlsCert.empty())
            sReadPublic(report, "tls-cert", listener.tlsCert);
        if (!listener.tlsKey.empty())
            sReadKey(report, listener.tlsKey);
    }
    ERR_clear_error();
    return tls;
}

} // namespace qelhost
