#include "platform/crypto/CertificateTrust.h"

#include "platform/crypto/CertificateStatus.h"
#include "platform/crypto/OpenSslSupport.h"

#include <cmath>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace lorvane {

namespace {

using crypto_detail::takeOpenSslErrors;

X509* x509Of(const X509Certificate& certificate)
{
    const unsigned char* position = certificate.der().data();
    return d2i_X509(nullptr, &position, static_cast<long>(certificate.der().size()));
}

// Owns what one evaluation makes and frees it in every case.
struct Evaluation {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509* leaf = nullptr;
    STACK_OF(X509) * intermediates = sk_X509_new_null();

    ~Evaluation()
    {
        sk_X509_pop_free(intermediates, X509_free);
        X509_free(leaf);
        X509_STORE_CTX_free(context);
        X509_STORE_free(store);
    }
};

Error untrusted(std::string reason)
{
    return certificateError(
        CertificateStatus::Untrusted, "The server's certificate is not trusted.", std::move(reason));
}

}

// static
bool CertificateTrust::evaluate(const std::vector<std::shared_ptr<const X509Certificate>>& chain,
    const std::vector<std::shared_ptr<const X509Certificate>>& anchors, Anchors which,
    std::optional<std::string_view> hostName, Date at, Error* error)
{
    if (chain.empty() || !chain.front()) {
        setError(error, untrusted("There is no certificate to evaluate."));
        return false;
    }
    Evaluation evaluation;
    bool ready = evaluation.store && evaluation.context && evaluation.intermediates;
    if (ready && which == Anchors::GivenAndSystem)
        ready = X509_STORE_set_default_paths(evaluation.store) == 1;
    for (const auto& anchor : anchors) {
        if (!ready || !anchor)
            continue;
        X509* x509 = x509Of(*anchor);
        ready = x509 && X509_STORE_add_cert(evaluation.store, x509) == 1;
        X509_free(x509);
    }
    evaluation.leaf = ready ? x509Of(*chain.front()) : nullptr;
    ready = ready && evaluation.leaf;
    for (size_t i = 1; ready && i < chain.size(); ++i) {
        X509* x509 = chain[i] ? x509Of(*chain[i]) : nullptr;
        ready = x509 && sk_X509_push(evaluation.intermediates, x509) > 0;
        if (!ready)
            X509_free(x509);
    }
    ready = ready
        && X509_STORE_CTX_init(evaluation.context, evaluation.store, evaluation.leaf, evaluation.intermediates) == 1;
    if (!ready) {
        setError(error, untrusted("The evaluation could not be set up: " + takeOpenSslErrors()));
        return false;
    }

    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(evaluation.context);
    X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM_set_time(parameters, static_cast<time_t>(std::floor(at.secondsSince1970)));
    if (hostName) {
        const std::string host(*hostName);
        // An IP address literal is checked against the IP address names; anything else as a DNS name.
        if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1) {
            ERR_clear_error();
            X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (host.empty() || X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size()) != 1) {
                setError(error, untrusted("The host name cannot be checked: \"" + host + "\"."));
                takeOpenSslErrors();
                return false;
            }
        }
    }
    if (X509_verify_cert(evaluation.context) == 1) {
        takeOpenSslErrors();
        return true;
    }
    int code = X509_STORE_CTX_get_error(evaluation.context);
    takeOpenSslErrors();
    setError(error, untrusted(X509_verify_cert_error_string(code)));
    return false;
}

}
