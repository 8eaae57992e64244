/*
 * Keeps libcurl easy handles for reuse between file transfers. make() applies once the options
 * that all transfers share: the trusted certificates, https only, redirects, HTTP/2, timeouts, the
 * share and the two callbacks. take() reuses an idle handle or makes a new one, then sets what
 * differs per file: the URL, the request headers, the transfer pointer and the error buffer.
 * give() frees the header list that take() built and puts the handle back on the idle list.
 */
#include "easyhandlepool.h"

#include "app/constants.h"
#include "app/platform.h"

namespace {

constexpr long connectTimeoutMs = 30000;
constexpr long maxRedirects = 5;

} // namespace

EasyHandlePool::EasyHandlePool(const CurlApi &api, const QByteArray &trusted, CURLSH *shared,
                               HeaderFunction header, BodyFunction body)
    : curl(api), trustedPem(trusted), share(shared), onHeader(header), onBody(body)
{
}

EasyHandlePool::~EasyHandlePool()
{
    clear();
}

void EasyHandlePool::clear()
{
    // Only handles on the idle list are cleaned up here; the pool keeps no track of handles that
    // are taken.
    for (CURL *easy : idle)
        curl.easy_cleanup(easy);
    idle.clear();
}

CURL *EasyHandlePool::take(const QUrl &url, qint64 resumeFrom, const QByteArray &validator,
                           void *transfer, curl_slist **headers, char *errorText)
{
    CURL *easy = nullptr;
    if (idle.empty()) {
        easy = make();
        if (!easy)
            return nullptr;
    } else {
        easy = idle.back();
        idle.pop_back();
    }
    curl.easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());
    // Bodies are stored as sent, so that their length can be checked against the header.
    *headers = curl.slist_append(nullptr, "Accept-Encoding: identity");
    if (resumeFrom > 0) {
        // With resumeFrom 1000 this sends "Range: bytes=1000-" and an If-Range carrying validator.
        // A server whose file has changed then sends the whole file instead of only the tail.
        const QByteArray range = "Range: bytes=" + QByteArray::number(resumeFrom) + '-';
        const QByteArray ifRange = "If-Range: " + validator;
        *headers = curl.slist_append(*headers, range.constData());
        *headers = curl.slist_append(*headers, ifRange.constData());
    }
    // libcurl keeps the list pointer rather than a copy, so the list has to stay alive in *headers
    // until give() frees it.
    curl.easy_setopt(easy, CURLOPT_HTTPHEADER, *headers);
    curl.easy_setopt(easy, CURLOPT_PRIVATE, transfer);
    // The buffer starts empty, so a transfer that ends without libcurl writing into it reads as
    // having no error text.
    errorText[0] = '\0';
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    curl.easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    return easy;
}

void EasyHandlePool::give(CURL *easy, curl_slist *headers)
{
    curl.slist_free_all(headers);
    // The buffer belongs to the transfer that is ending; once it is unset, libcurl cannot write
    // into it after that transfer is gone.
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char *>(nullptr));
    idle.push_back(easy);
}

CURL *EasyHandlePool::make()
{
    CURL *easy = curl.easy_init();
    if (!easy)
        return nullptr;
    // libcurl's CA option replaces the system roots: it gets the same list the membership
    // client trusts, system roots included.
    curl_blob trust;
    // CURL_BLOB_NOCOPY makes libcurl read trustedPem in place, which is why trustedPem has to
    // outlive the pool.
    trust.data = const_cast<char *>(trustedPem.constData());
    trust.len = size_t(trustedPem.size());
    trust.flags = CURL_BLOB_NOCOPY;
    curl.easy_setopt(easy, CURLOPT_CAINFO_BLOB, &trust);
    // Cleared so that only the blob's certificates are used, and not any default directory libcurl
    // would otherwise search.
    curl.easy_setopt(easy, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (Platform::revocationFailsOffline())
        curl.easy_setopt(easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
#if LIBCURL_VERSION_NUM >= 0x075500
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTPS));
    curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTPS));
#endif
    curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(easy, CURLOPT_MAXREDIRS, maxRedirects);
    curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // Until the first connection tells whether it multiplexes, rather than one per file.
    curl.easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is not the server's.
    curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // Removing a handle must not wait for a name lookup that hangs.
    curl.easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl.easy_setopt(easy, CURLOPT_SHARE, share);
    const QByteArray agent = "Zalvo/" + Constants::appVersion.toLatin1();
    curl.easy_setopt(easy, CURLOPT_USERAGENT, agent.constData());
    curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    return easy;
}
