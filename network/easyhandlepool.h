#pragma once

// libcurl easy handles set up once for content transfers and reused from file to file; the
// transfer loop's thread only.

#include "network/curlapi.h"

#include <QByteArray>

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

    // nullptr when libcurl cannot make one.
    CURL *take();
    void give(CURL *easy);
    // Cleans up the idle handles, before the share they use goes.
    void clear();

private:
    const CurlApi &curl;
    const QByteArray &trustedPem;
    CURLSH *const share;
    const HeaderFunction onHeader;
    const BodyFunction onBody;
    std::vector<CURL *> idle;
};
