// An HTTPS server on loopback that takes every PUT to "/o" and answers with an entity
// tag, and holds every PUT to "/stall" unanswered until it goes; and a sparse recording
// of the given size: the range reads as zeros without touching a disk. Everything it
// wrote goes with it.
#pragma once

#include "ostrel/testing/loopback.hpp"
#include "ostrel/testing/test_ca.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace ostrel::transfer {

struct PutSink {
  testing::TestCa ca;
  testing::Gate gate;
  std::atomic<int> stalled{0};  // PUTs to "/stall" that arrived
  testing::Loopback<httplib::SSLServer> srv{ca.cert.c_str(), ca.key.c_str()};
  std::filesystem::path recordings = ca.dir.path / "recordings";
  std::filesystem::path file = recordings / "r" / "upload.mp3";

  explicit PutSink(std::uint64_t size) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file).close();
    std::filesystem::resize_file(file, size);
    // Each held PUT keeps a thread of the server, also after its client gave up.
    srv.server.new_task_queue = [] { return new httplib::ThreadPool(128); };
    srv.server.Put("/stall", [this](const httplib::Request&, httplib::Response&, const httplib::ContentReader&) {
      ++stalled;
      gate.wait(std::chrono::minutes(5));
    });
    srv.server.Put("/o", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
      read([](const char*, size_t) { return true; });
      res.set_header("ETag", "\"sink\"");
    });
    srv.start();
  }
  ~PutSink() { gate.open(); }
};

}  // namespace ostrel::transfer
