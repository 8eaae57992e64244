/*
 * Loads libcurl at run time, at most once per process, and fills a CurlApi table with its
 * functions. get() runs load() under std::call_once, so concurrent first callers wait for a single
 * attempt, and a failed attempt is never retried. Every later call returns the same table, or
 * nullptr. load() uses the platform's library name unless a test set another, resolves every
 * function, refuses a library older than the headers and then runs curl_global_init.
 */
#include "curlapi.h"

#include "app/platform.h"

#include <QLibrary>
#include <QLoggingCategory>

#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

namespace {

QString libraryForTesting;

template <typename Function> bool resolve(QLibrary &library, Function &function, const char *symbol)
{
    function = reinterpret_cast<Function>(library.resolve(symbol));
    if (!function)
        qCWarning(lcTransfer) << "libcurl lacks" << symbol;
    return function != nullptr;
}

bool load(CurlApi &api)
{
    // Never unloaded: its threads and handles may outlive any one owner.
    static QLibrary library;
    // setLibraryForTesting has to come before the first get(): load runs only once, so a file name
    // set later is never read.
    if (libraryForTesting.isEmpty()) {
        const Platform::Library name = Platform::curlLibrary();
        library.setFileNameAndVersion(name.name, name.version);
    } else {
        library.setFileName(libraryForTesting);
    }
    if (!library.load()) {
        qCWarning(lcTransfer) << "libcurl cannot be loaded:" << library.errorString();
        return false;
    }
// The macro builds the symbol from the member name, so global_init resolves "curl_global_init".
// The && chain stops at the first missing function, after its warning.
#define ZALVO_RESOLVE(member) resolve(library, api.member, "curl_" #member)
    const bool complete = ZALVO_RESOLVE(global_init) && ZALVO_RESOLVE(version_info)
        && ZALVO_RESOLVE(easy_init) && ZALVO_RESOLVE(easy_setopt) && ZALVO_RESOLVE(easy_getinfo)
        && ZALVO_RESOLVE(easy_strerror) && ZALVO_RESOLVE(easy_cleanup)
        && ZALVO_RESOLVE(slist_append) && ZALVO_RESOLVE(slist_free_all) && ZALVO_RESOLVE(multi_init)
        && ZALVO_RESOLVE(multi_setopt) && ZALVO_RESOLVE(multi_add_handle)
        && ZALVO_RESOLVE(multi_remove_handle) && ZALVO_RESOLVE(multi_perform)
        && ZALVO_RESOLVE(multi_poll) && ZALVO_RESOLVE(multi_wakeup)
        && ZALVO_RESOLVE(multi_info_read) && ZALVO_RESOLVE(multi_cleanup)
        && ZALVO_RESOLVE(share_init) && ZALVO_RESOLVE(share_setopt) && ZALVO_RESOLVE(share_cleanup);
#undef ZALVO_RESOLVE
    if (!complete)
        return false;
    // Options are chosen by the headers' version: an older library would ignore some of
    // them, the restriction to https among them.
    const curl_version_info_data *version = api.version_info(CURLVERSION_NOW);
    // A null answer from version_info is treated like a library that is too old.
    if (!version || version->version_num < LIBCURL_VERSION_NUM) {
        qCWarning(lcTransfer) << "libcurl" << (version ? version->version : "?") << "is older than"
                              << LIBCURL_VERSION;
        return false;
    }
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        qCWarning(lcTransfer) << "libcurl failed to initialise";
        return false;
    }
    qCDebug(lcTransfer) << "libcurl" << version->version << "from" << library.fileName();
    return true;
}

} // namespace

const CurlApi *CurlApi::get()
{
    static CurlApi api;
    static bool loaded = false;
    static std::once_flag once;
    // loaded is written inside call_once, which orders that write before any caller that returns
    // from call_once reads it.
    std::call_once(once, [] { loaded = load(api); });
    return loaded ? &api : nullptr;
}

void CurlApi::setLibraryForTesting(const QString &fileName)
{
    libraryForTesting = fileName;
}
