// The boundary between the HTTP client and the HTTP module: the libcurl functions the
// client calls, handed over as one table. The module is the one object linked against
// libcurl, so the executable loads libcurl, and the TLS and protocol libraries it
// brings, only when the first transfer opens the module.
#pragma once

#include <curl/curl.h>

extern "C" {

struct OstrelCurlFunctions {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url_init;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_strerror) url_strerror;
};

// Sets libcurl up (curl_global_init) and answers the table; null when libcurl cannot be
// set up. Called once per process.
using OstrelCurlEntry = const OstrelCurlFunctions* (*)();
}

namespace ostrel::http {
// The entry point's name; its number changes whenever the table above does.
inline constexpr const char* kCurlEntryName = "ostrel_curl_functions_v3";
}  // namespace ostrel::http
