// In an archive of its own (ostrel_http_module_path), so that a test can link another
// path in its place.
#include "ostrel/base/http.hpp"
#include "ostrel/base/module.hpp"

namespace ostrel::http {

std::filesystem::path module_path() {
  return module::file(OSTREL_HTTP_MODULE_INSTALLED, OSTREL_HTTP_MODULE_BUILT, OSTREL_HTTP_MODULE_BUILD_ROOT);
}

}  // namespace ostrel::http
