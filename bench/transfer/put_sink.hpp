// An HTTPS server on loopback that takes every PUT and answers with an entity tag, and a
// sparse recording of the given size: the range reads as zeros without touching a disk.
// Everything it wrote goes with it.
#pragma once

#include "ostrel/testing/loopback.hpp"
#include "ostrel/testing/test_ca.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace ostrel::transfer {

struct PutSink {
  testing::TestCa ca;
  testing::Loopback<httplib::SSLServer> srv{ca.cert.c_str(), ca.key.c_str()};
  std::filesystem::path recordings = ca.dir.path / "recordings";
  std::filesystem::path file = recordings / "r" / "upload.mp3";

  explicit PutSink(std::uint64_t size) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file).close();
    std::filesystem::resize_file(file, size);
    srv.server.Put("/o", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
      read([](const char*, size_t) { return true; });
      res.set_header("ETag", "\"sink\"");
    });
    srv.start();
  }
};

}  // namespace ostrel::transfer
