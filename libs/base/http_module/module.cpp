// The HTTP module: libcurl's functions for the HTTP client (ostrel/base/http.hpp),
// opened by the first transfer. Nothing of the client's own is linked in, so the
// process keeps one copy of its logging and other singletons.
#include "abi.hpp"

extern "C" __attribute__((visibility("default"))) const OstrelCurlFunctions* ostrel_curl_functions_v3() {
  static constexpr OstrelCurlFunctions functions{
      .easy_init = &curl_easy_init,
      .easy_cleanup = &curl_easy_cleanup,
      .easy_setopt = &curl_easy_setopt,
      .easy_getinfo = &curl_easy_getinfo,
      .easy_strerror = &curl_easy_strerror,
      .multi_init = &curl_multi_init,
      .multi_cleanup = &curl_multi_cleanup,
      .multi_add_handle = &curl_multi_add_handle,
      .multi_remove_handle = &curl_multi_remove_handle,
      .multi_perform = &curl_multi_perform,
      .multi_poll = &curl_multi_poll,
      .multi_wakeup = &curl_multi_wakeup,
      .multi_info_read = &curl_multi_info_read,
      .multi_strerror = &curl_multi_strerror,
      .slist_append = &curl_slist_append,
      .slist_free_all = &curl_slist_free_all,
      .url_init = &curl_url,
      .url_cleanup = &curl_url_cleanup,
      .url_set = &curl_url_set,
      .url_strerror = &curl_url_strerror,
  };
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &functions;
}
