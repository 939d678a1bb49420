// The certificate authorities a whole-program test build trusts in place of the
// system's, so the web application's requests, the network probe and the uploads reach
// the tests' loopback HTTPS peers. Only the test executable sets it, before the process starts its
// work; the product never does, so for it the path stays empty and only the system's
// authorities count.
#pragma once

#include <filesystem>

namespace ostrel::app::test_ca {

void trust(std::filesystem::path ca_file);
// Empty unless a test build set one.
const std::filesystem::path& file();

}  // namespace ostrel::app::test_ca
