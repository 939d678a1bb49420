// Sending one byte range of a recording's upload file by HTTP PUT to a pre-signed
// storage URL, with progress events and cancellation by task id. The web application
// owns the upload protocol (parts, retries, fresh URLs); this side moves bytes.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/events.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/http_multi.hpp"
#include "ostrel/base/json.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel::transfer {

struct PutRequest {
  std::string task_id;
  std::string url;
  std::vector<http::Header> headers;  // in the order the caller gave them
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // The user waits for this upload (one they started or retried): it goes out at once,
  // whatever waits on its host; any other takes its turn among the host's places.
  bool user_waits = false;
};

struct PutResult {
  std::optional<std::string> etag;  // as received, quotes included
  json::Value to_json() const;
};

struct UploadError {
  enum class Kind {
    BadUrl,          // "upload.bad_url"
    LengthMismatch,  // "upload.length_mismatch"
    NoDataDir,       // "app.no_data_dir"
    BadPath,         // "upload.bad_path"
    Io,              // "io"
    BadRange,        // "upload.bad_range"
    Cancelled,       // "upload.cancelled"
    Network,         // "upload.network"
    Forbidden,       // "upload.forbidden"
    Http,            // "upload.http"
  };
  Kind kind;
  std::string detail;  // the variable part of the message, where the kind has one

  std::string code() const;
  std::string message() const;
  CommandError to_command_error() const { return {code(), message()}; }
};

template <class T>
using UploadResult = std::expected<T, UploadError>;

// The uploads in flight, by the caller's task id, and the transfer loop that sends them
// side by side, at most `per_host` to one host at a time (one that has moved nothing for
// `yield_after` gives its place to one waiting), besides those the user waits for. Each
// upload has a token of its own; a cancel stops every upload running under that id,
// and an upload that ends removes only its own token, so overlapping uploads of one id
// stay cancellable.
class UploadPutState {
 public:
  explicit UploadPutState(std::size_t per_host = http::kConnectionsPerHost,
                          std::chrono::milliseconds yield_after = http::kYieldAfter);

  class Registration {
   public:
    Registration(Registration&&) = delete;
    ~Registration();
    std::stop_token token() const { return token_; }

   private:
    friend class UploadPutState;
    Registration(UploadPutState& owner, std::string task_id, std::uint64_t serial, std::stop_token token)
        : owner_(owner), task_id_(std::move(task_id)), serial_(serial), token_(std::move(token)) {}
    UploadPutState& owner_;
    std::string task_id_;
    std::uint64_t serial_;
    std::stop_token token_;
  };

  std::unique_ptr<Registration> enroll(const std::string& task_id);
  // Stops the uploads running under the id; none is no error.
  void cancel(const std::string& task_id);
  bool running(const std::string& task_id) const;
  http::TransferLoop& transfers() { return transfers_; }

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_serial_ = 0;
  std::multimap<std::string, std::pair<std::uint64_t, std::stop_source>, std::less<>> running_;
  http::TransferLoop transfers_;  // last: its end answers the uploads still running
};

struct PutSettings {
  // The product token composer: given a base agent, the agent with the token appended.
  std::function<std::string(std::string_view base)> user_agent;
  std::chrono::milliseconds connect_timeout{20'000};
  // Longest stretch with no byte moving in either direction.
  std::chrono::milliseconds idle_timeout{60'000};
  // How long an error answer's body may take once its head is in; a stored range's
  // answer is not read past its head at all.
  std::chrono::milliseconds answer_body_timeout{5'000};
  std::chrono::milliseconds progress_period{200};
  std::filesystem::path ca_file_for_tests{};
};

// Everything one upload needs of the application around it.
struct PutContext {
  // The recordings folder, or the resolver's error text.
  std::expected<std::filesystem::path, std::string> recordings_dir;
  UploadPutState& state;
  EventSink emit;
  PutSettings settings;
};

using PutDone = std::function<void(UploadResult<PutResult>)>;

// Checks the request, resolves the file inside the recordings folder and hands the
// range to the state's transfer loop; "upload://put-progress" reports the bytes handed
// to the connection. `done` gets the outcome once: from the calling thread for a
// request refused before anything is sent, from the transfer loop otherwise, and at
// once on a cancel, also while the range still waits for its host. The caller never
// waits for the network.
void upload_put(const PutRequest& request, PutContext context, PutDone done);

// The application version and "Linux (NAME VERSION)" from the release files.
struct ClientInfo {
  std::string app_version;
  std::string os_name;
  std::string os_version;
  json::Value to_json() const;
};

ClientInfo client_info(std::string app_version, const std::filesystem::path& os_release = "/etc/os-release",
                       const std::filesystem::path& lsb_release = "/etc/lsb-release");

}  // namespace ostrel::transfer

namespace ostrel::json {
template <>
struct Decode<transfer::PutRequest> {
  static std::expected<transfer::PutRequest, Error> read(const Value& v);
};
}  // namespace ostrel::json
