#pragma once

#include <QString>

#include <curl/curl.h>

// libcurl's functions, from the library loaded when the first content transfer starts
// rather than with the program: linked in, libcurl and the twenty-odd libraries it needs
// joined the global symbol scope at start-up, where every library loaded after them (the
// OpenGL driver's above all) searched them too, about 10 ms before the first window.
struct CurlApi {
    decltype(&curl_global_init) global_init;
    decltype(&curl_version_info) version_info;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_setopt) multi_setopt;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_share_cleanup) share_cleanup;

    // Loads and initialises libcurl on the first call. nullptr, with the reason in the log,
    // when the library is missing, lacks a function, is older than the headers the program
    // was built with or fails to initialise.
    static const CurlApi *get();

    // Looks for the library under fileName instead, before the first get(); for tests.
    static void setLibraryForTesting(const QString &fileName);
};
