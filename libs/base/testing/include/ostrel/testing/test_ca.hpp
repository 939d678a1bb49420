// Test support: a throw-away certificate authority made with the openssl CLI and a
// server certificate it signed for 127.0.0.1, for HTTPS servers on loopback.
#pragma once

#include "ostrel/testing/loopback.hpp"

#include <filesystem>
#include <fstream>

namespace ostrel::testing {

struct TestCa {
  TempDir dir;
  std::filesystem::path ca = dir.path / "ca.pem";
  std::filesystem::path cert = dir.path / "srv.pem";
  std::filesystem::path key = dir.path / "srv.key";

  TestCa() {
    auto p = [&](const char* name) { return (dir.path / name).string(); };
    run_tool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=Test CA",
                         "-keyout", p("ca.key"), "-out", ca.string()});
    run_tool("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key.string(),
                         "-out", p("srv.csr")});
    std::ofstream(p("ext.cnf")) << "subjectAltName=IP:127.0.0.1\n";
    run_tool("openssl", {"x509", "-req", "-in", p("srv.csr"), "-CA", ca.string(), "-CAkey", p("ca.key"),
                         "-CAcreateserial", "-days", "1", "-extfile", p("ext.cnf"), "-out", cert.string()});
  }
};

}  // namespace ostrel::testing
