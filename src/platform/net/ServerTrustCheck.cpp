#include "platform/net/ServerTrustCheck.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <vector>

namespace lorvane {

namespace {

// The chain the server presented, leaf first, as DER.
std::vector<Data> presentedChain(X509_STORE_CTX* context)
{
    std::vector<Data> chain;
    auto append = [&](X509* certificate) {
        const int length = i2d_X509(certificate, nullptr);
        if (length <= 0)
            return;
        Data der(static_cast<size_t>(length));
        unsigned char* position = der.data();
        i2d_X509(certificate, &position);
        chain.push_back(std::move(der));
    };
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    if (leaf)
        append(leaf);
    if (STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(context)) {
        for (int index = 0; index < sk_X509_num(untrusted); ++index) {
            X509* certificate = sk_X509_value(untrusted, index);
            if (certificate != leaf && X509_cmp(certificate, leaf) != 0)
                append(certificate);
        }
    }
    return chain;
}

int verifyChain(X509_STORE_CTX* context, void* argument)
{
    auto* check = static_cast<ServerTrustCheck*>(argument);
    ServerTrust trust { check->host, check->port, presentedChain(context) };
    if (!trust.certificateChain.empty() && check->evaluator && check->evaluator(trust))
        return 1;
    check->refused = true;
    X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

CURLcode installVerification(CURL*, void* sslContext, void* argument)
{
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), verifyChain, argument);
    return CURLE_OK;
}

}

void installServerTrustCheck(CURL* easy, ServerTrustCheck* check)
{
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, installVerification);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, check);
}

ConnectionReuseRule connectionReuseAfterTrustChange(std::chrono::steady_clock::duration sinceTrustChange)
{
    const long wholeSeconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(sinceTrustChange).count());
    if (wholeSeconds < 2)
        return { true, 0 };
    return { false, wholeSeconds - 1 };
}

}
