/*
 * One function-local static path, empty until `trust` replaces it; `file` returns a reference to
 * that same object.
 */
#include "test_ca.hpp"

namespace ostrel::app::test_ca {
namespace {

std::filesystem::path& stored() {
  static std::filesystem::path path;
  return path;
}

}  // namespace

void trust(std::filesystem::path ca_file) { stored() = std::move(ca_file); }

const std::filesystem::path& file() { return stored(); }

}  // namespace ostrel::app::test_ca
