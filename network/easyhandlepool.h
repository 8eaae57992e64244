#pragma once

// libcurl easy handles set up once and reused from file to file; the loop's thread only.

#include "network/curlapi.h"

#include <QByteArray>
#include <QUrl>

#include <vector>

class EasyHandlePool
{
public:
    using HeaderFunction = size_t (*)(char *data, size_t size, size_t count, void *pointer);
    using BodyFunction = size_t (*)(char *data, size_t size, size_t count, void *pointer);

    // trustedPem and share must outlive the pool.
    EasyHandlePool(const CurlApi &curl, const QByteArray &trustedPem, CURLSH *share,
                   HeaderFunction onHeader, BodyFunction onBody);
    ~EasyHandlePool();
    EasyHandlePool(const EasyHandlePool &) = delete;
    EasyHandlePool &operator=(const EasyHandlePool &) = delete;

    // A handle set up to fetch url (from resumeFrom on, if the bytes before it are still
    // those of validator) for transfer, the callbacks' pointer; its request headers go to
    // headers and libcurl's error text to errorText (CURL_ERROR_SIZE bytes) until given
    // back. nullptr when libcurl cannot make one.
    CURL *take(const QUrl &url, qint64 resumeFrom, const QByteArray &validator, void *transfer,
               curl_slist **headers, char *errorText);
    void give(CURL *easy, curl_slist *headers);
    // Cleans up the idle handles, before the share they use goes.
    void clear();

private:
    CURL *make();

    const CurlApi &curl;
    const QByteArray &trustedPem;
    CURLSH *const share;
    const HeaderFunction onHeader;
    const BodyFunction onBody;
    std::vector<CURL *> idle;
};
