// Local media for the web view's audio and video elements. WebKit's GStreamer player
// loads only http(s), blob and data URLs, never a custom scheme, so the files the
// asset scheme serves to scripts reach the player through a server on 127.0.0.1:
// every URL carries a token made for this run, and only the asset scope's files are
// served, with byte ranges so audio can seek. The same URL asked as a WebSocket sends the
// file whole in binary frames, paced by the page: a page reads a socket's messages far
// faster than a response body, which WebKit also buffers ahead of it without bound.
#pragma once

#include "ostrel/host/asset_scope.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace ostrel::host {

class MediaServer {
 public:
  // Listens on an ephemeral loopback port; an error text if it cannot.
  static std::expected<std::unique_ptr<MediaServer>, std::string> start(const AssetScope& scope,
                                                                        std::string allowed_origin);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // A file over the socket: binary frames of this size (the last one shorter), at most
  // kSocketWindow of them sent before the page answered each with a message of its own,
  // then a normal close once every frame was answered. Any other close means the file
  // did not arrive whole.
  static constexpr std::size_t kSocketFrameBytes = 1024 * 1024;
  static constexpr int kSocketWindow = 8;

  // "http://127.0.0.1:<port>", for the pages' content-security policy.
  const std::string& origin() const;
  // The origin and the run's token; a file's URL is this and its percent-encoded path.
  const std::string& base_url() const;

  struct State;

 private:
  explicit MediaServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::host
