/*
 * Checks an upload request, sends the file range through the shared transfer loop and turns the
 * storage's answer into a result or a coded error. Refusals are answered on the calling thread; an
 * accepted request is registered under its task id, starts listening for a cancel and is then
 * streamed. The transfer's end and a cancel may race, and an atomic flag lets the first one
 * answer. The rest composes the client's system description from release files and decodes
 * requests from JSON.
 */
#include "ostrel/transfer/upload_put.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/io.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/base/ascii.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>

namespace ostrel::transfer {
namespace {

using Kind = UploadError::Kind;
using Clock = std::chrono::steady_clock;

// Counted in characters; at up to 4 bytes each, at most 1200 bytes of an error body are asked for.
constexpr std::size_t kErrorBodyChars = 300;

UploadError fail(Kind kind, std::string detail = {}) { return UploadError{kind, std::move(detail)}; }

// The first content-length entry decides; its value must be the range's length.
bool content_length_matches(const std::vector<http::Header>& headers, std::uint64_t length) {
  // With a range of 5 bytes, " +5 " matches, since blanks and one plus sign are dropped and
  // from_chars does not accept a plus itself. "5x" fails because parsing stops early, and an empty
  // value fails too. Without the header there is nothing to contradict, so the request passes.
  for (const auto& h : headers) {
    if (!ascii::iequals(h.name, "content-length")) continue;
    std::string_view v = ascii::trim(h.value);
    if (v.starts_with('+')) v.remove_prefix(1);
    std::uint64_t declared = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), declared);
    return !v.empty() && ec == std::errc() && end == v.data() + v.size() && declared == length;
  }
  return true;
}

UploadResult<std::filesystem::path> resolve_inside(const std::filesystem::path& dir, const std::string& path) {
  auto inside = fs::is_inside(path, dir);
  if (!inside || !*inside) return std::unexpected(fail(Kind::BadPath));
  std::error_code ec;
  // Resolves symbolic links; the size check, the trial open and the transfer then use this
  // resolved path rather than the caller's spelling.
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(canonical, ec)) return std::unexpected(fail(Kind::BadPath));
  return canonical;
}

UploadResult<std::vector<http::Header>> forwarded_headers(const std::vector<http::Header>& headers,
                                                          const PutSettings& settings) {
  std::vector<http::Header> out;
  for (const auto& h : headers) {
    if (ascii::iequals(h.name, "content-length")) continue;  // compared already; the body sets its own
    // Refused rather than dropped, so the caller learns which header was the problem; the text
    // reaches it through the Network kind's message.
    if (http::connection_header(h.name))
      return std::unexpected(fail(Kind::Network, fmt::format("上传请求头 \"{}\" 不能由调用方设置", h.name)));
    if (!http::valid_header(h))
      return std::unexpected(fail(Kind::Network, fmt::format("上传请求头 \"{}\" 无效", h.name)));
    // The caller's own agent is kept as the base and passed through the composer. Other headers
    // are copied unchanged and in order.
    out.push_back(ascii::iequals(h.name, "user-agent") ? http::Header{h.name, settings.user_agent(h.value)} : h);
  }
  return out;
}

std::optional<std::string> usable_etag(const http::Response& response) {
  auto etag = response.header("ETag");
  if (!etag) return std::nullopt;
  // Read as unsigned so that bytes from 128 up fail the range test. An unusable tag counts as
  // absent and does not turn a stored range into a failure.
  for (unsigned char c : *etag)
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  return etag;
}

UploadError status_error(const http::Response& response) {
  auto reason = http::reason_phrase(response.status).value_or("<unknown status code>");
  // Gives for example "403 Forbidden:" followed by the start of the body; message() puts its own
  // words in front.
  auto detail = fmt::format("{:03} {}:{}", response.status, reason, utf8::lossy_prefix(response.body, kErrorBodyChars));
  return fail(response.status == 403 ? Kind::Forbidden : Kind::Http, std::move(detail));
}

// Reports the bytes handed to the connection, at most once per period, and the last one.
class ProgressReporter {
 public:
  // Keeps copies, because it goes on reporting after upload_put has returned. Starting last_ one
  // period in the past lets the first report through at once; this needs period_ to be declared
  // before last_.
  ProgressReporter(const PutRequest& request, const PutContext& context)
      : task_id_(request.task_id),
        total_(request.length),
        period_(context.settings.progress_period),
        emit_(context.emit),
        last_(Clock::now() - period_) {}

  void operator()(const http::Progress& p) {
    // Calls in which the sent count did not move are ignored.
    if (p.sent == sent_) return;
    sent_ = p.sent;
    auto now = Clock::now();
    // With a period of 200 ms, a report at 0 ms silences one at 150 ms and allows one at 210 ms.
    // Reaching the total passes regardless, so the final count is not lost to the throttle.
    if (now - last_ < period_ && sent_ != total_) return;
    last_ = now;
    if (!emit_) return;
    json::Value payload = json::Value::object();
    payload["taskId"] = task_id_;
    payload["sent"] = sent_;
    emit_("upload://put-progress", payload);
  }

 private:
  std::string task_id_;
  std::uint64_t total_;
  std::chrono::milliseconds period_;
  EventSink emit_;
  Clock::time_point last_;
  std::uint64_t sent_ = 0;
};

// The first 300 characters of a body never take more than 4 bytes each.
constexpr std::size_t kErrorBodyBytes = 4 * kErrorBodyChars;

UploadResult<PutResult> outcome(const http::Result<http::Response>& response) {
  if (!response) {
    const auto& error = response.error();
    // Tested before the partial response, so a cancel is reported as such even if the storage had
    // begun to answer.
    if (error.kind == http::ErrorKind::Cancelled) return std::unexpected(fail(Kind::Cancelled));
    // The storage answered; its body broke off or took too long: what came is its text.
    if (error.response) return std::unexpected(status_error(*error.response));
    return std::unexpected(fail(Kind::Network, error.message));
  }
  if (!response->success()) return std::unexpected(status_error(*response));
  return PutResult{usable_etag(*response)};
}

// One upload in flight: its registration, and the answer given once, by the transfer
// or by a cancel, whichever comes first.
class Flight {
 public:
  Flight(std::unique_ptr<UploadPutState::Registration> registration, PutDone done)
      : registration_(std::move(registration)), done_(std::move(done)) {}

  void start_listening() {
    // If a stop was already requested, the callback runs right here; otherwise it runs on the
    // thread that cancels. It uses this object, which therefore must stay alive while on_cancel_
    // is set.
    on_cancel_.emplace(registration_->token(), [this] { answer(std::unexpected(fail(Kind::Cancelled))); });
  }
  std::stop_token token() const { return registration_->token(); }
  // The transfer's own end: the task id is free again before the answer goes out.
  void finish(UploadResult<PutResult> result) {
    // Waits for a cancel callback running on another thread, so afterwards no new one can start.
    // If the cancel has answered already, the result given below is dropped.
    on_cancel_.reset();
    registration_.reset();
    answer(std::move(result));
  }

 private:
  void answer(UploadResult<PutResult> result) {
    // The exchange is atomic, so of two threads arriving together exactly one sees false and calls
    // done_.
    if (!answered_.exchange(true)) done_(std::move(result));
  }

  std::unique_ptr<UploadPutState::Registration> registration_;
  PutDone done_;
  std::atomic<bool> answered_{false};
  // Declared last and so destroyed first, before the members its callback uses.
  std::optional<std::stop_callback<std::function<void()>>> on_cancel_;
};

}  // namespace

std::string UploadError::code() const {
  switch (kind) {
    case Kind::BadUrl: return "upload.bad_url";
    case Kind::LengthMismatch: return "upload.length_mismatch";
    case Kind::NoDataDir: return "app.no_data_dir";
    case Kind::BadPath: return "upload.bad_path";
    case Kind::Io: return "io";
    case Kind::BadRange: return "upload.bad_range";
    case Kind::Cancelled: return "upload.cancelled";
    case Kind::Network: return "upload.network";
    case Kind::Forbidden: return "upload.forbidden";
    case Kind::Http: return "upload.http";
  }
  return "upload.http";
}

std::string UploadError::message() const {
  switch (kind) {
    case Kind::BadUrl: return detail.empty() ? "上传地址必须是 https" : detail;
    case Kind::LengthMismatch: return "上传长度与预签名不一致";
    case Kind::BadPath: return "只能上传录音目录里的文件";
    case Kind::BadRange: return "上传范围超出文件大小";
    case Kind::Cancelled: return "上传已取消";
    case Kind::Forbidden:
    // The detail is the status line and body text built by status_error.
    case Kind::Http: return "对象存储返回 " + detail;
    case Kind::NoDataDir:
    case Kind::Io:
    case Kind::Network: return detail;
  }
  return detail;
}

json::Value PutResult::to_json() const {
  json::Value v = json::Value::object();
  // The key is present in both cases, with null when no usable tag came.
  v["etag"] = etag ? json::Value(*etag) : json::Value(nullptr);
  return v;
}

UploadPutState::UploadPutState(std::size_t per_host, std::chrono::milliseconds yield_after)
    : transfers_("upload-put", per_host, yield_after) {}

std::unique_ptr<UploadPutState::Registration> UploadPutState::enroll(const std::string& task_id) {
  std::stop_source source;
  std::lock_guard lock(mutex_);
  auto serial = ++next_serial_;
  // The map and the registration share one stop state. The serial tells apart uploads that run
  // under the same task id.
  running_.emplace(task_id, std::pair{serial, source});
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<Registration>(new Registration(*this, task_id, serial, source.get_token()));
}

UploadPutState::Registration::~Registration() {
  std::lock_guard lock(owner_.mutex_);
  auto [begin, end] = owner_.running_.equal_range(task_id_);
  // Finds nothing if cancel has already dropped the entry, which is fine.
  for (auto it = begin; it != end; ++it) {
    if (it->second.first == serial_) {
      owner_.running_.erase(it);
      return;
    }
  }
}

void UploadPutState::cancel(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  auto [begin, end] = running_.equal_range(task_id);
  // Each stop runs the flight's callback, and through it the caller's done, on this thread with
  // mutex_ held. That callback must not call back into this object.
  for (auto it = begin; it != end; ++it) it->second.second.request_stop();
  // The id counts as free at once, even while the stopped transfers are still winding down.
  running_.erase(begin, end);
}

bool UploadPutState::running(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  return running_.contains(task_id);
}

namespace {

UploadResult<std::filesystem::path> checked(const PutRequest& request, const PutContext& context) {
  // A control character would cut or split the request libcurl sends; a tab is white
  // space inside a header's value.
  const bool control_in_headers = std::ranges::any_of(request.headers, [](const http::Header& h) {
    return url::has_control(h.name) || std::ranges::any_of(h.value, [](char c) {
             return c != '\t' && url::has_control({&c, 1});
           });
  });
  if (!request.url.starts_with("https://") || url::has_control(request.url)) return std::unexpected(fail(Kind::BadUrl));
  // The same refusal of the request as it was handed over, with the fault it has.
  if (control_in_headers) return std::unexpected(fail(Kind::BadUrl, "上传请求头不能含有控制字符"));
  if (!content_length_matches(request.headers, request.length)) return std::unexpected(fail(Kind::LengthMismatch));
  // The folder's own error text is passed on, since the NoDataDir message consists of it.
  if (!context.recordings_dir) return std::unexpected(fail(Kind::NoDataDir, context.recordings_dir.error()));
  auto file = resolve_inside(*context.recordings_dir, request.path);
  if (!file) return std::unexpected(file.error());

  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(*file, ec);
  if (ec) return std::unexpected(fail(Kind::Io, IoError::from(ec).message));
  // Compared by subtraction because the sum could wrap: an offset of 2^64 - 1 with length 2 would
  // add up to 1 and pass the size test.
  const bool overflows = request.offset > UINT64_MAX - request.length;
  // In a file of 150 bytes, offset 100 with length 50 is accepted and length 51 is not. An empty
  // range is refused.
  if (request.length == 0 || overflows || request.offset + request.length > size)
    return std::unexpected(fail(Kind::BadRange));
  return file;
}

}  // namespace

void upload_put(const PutRequest& request, PutContext context, PutDone done) {
  auto file = checked(request, context);
  if (!file) return done(std::unexpected(file.error()));
  // Opening is checked here so that an unreadable file reports the system's reason.
  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return done(std::unexpected(fail(Kind::Io, IoError::from_errno(errno).message)));
  ::close(fd);
  auto headers = forwarded_headers(request.headers, context.settings);
  if (!headers) return done(std::unexpected(headers.error()));

  // Registered after the last refusal, so a refused request never shows up as running.
  auto flight = std::make_shared<Flight>(context.state.enroll(request.task_id), std::move(done));
  // Listening starts before the range is handed over, so a cancel is answered even while the
  // upload waits for its turn.
  flight->start_listening();
  const auto& settings = context.settings;
  // The composer must be set, since calling an empty std::function throws.
  http::Client client({.user_agent = settings.user_agent(""),
                       .connect_timeout = settings.connect_timeout,
                       .idle_timeout = settings.idle_timeout,
                       .body_timeout = settings.answer_body_timeout,
                       .ca_file_for_tests = settings.ca_file_for_tests});
  // The body names the path and range; the descriptor opened above was a trial and is not passed
  // on.
  http::Request put{.method = "PUT",
                    .url = request.url,
                    .headers = std::move(*headers),
                    .body = http::FileRange{*file, request.offset, request.length}};
  auto report = std::make_shared<ProgressReporter>(request, context);
  // Once a 2xx head with its entity tag is in, the range is stored: what the body
  // might still say, or fail to say, changes nothing.
  http::Control control{.stop = flight->token(),
                        .on_progress = [report](const http::Progress& p) { (*report)(p); },
                        .on_head = [](const http::Response& head) { return !head.success(); }};
  auto never_called = [](const http::Head&, std::string_view) { return true; };
  // The completion callback shares ownership of the flight and so keeps its registration alive
  // until the transfer reports its end.
  context.state.transfers().stream(
      client, std::move(put), never_called, std::move(control),
      [flight](http::Result<http::Response> response) { flight->finish(outcome(response)); }, kErrorBodyBytes,
      request.user_waits ? http::Priority::Waited : http::Priority::Queued);
}

namespace {

// KEY=value lines of a release file, with shell quoting around the value removed.
std::map<std::string, std::string> release_fields(const std::filesystem::path& file) {
  std::map<std::string, std::string> fields;
  std::ifstream in(file);
  // A file that cannot be opened yields no lines and so an empty map.
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value(ascii::trim(std::string_view(line).substr(eq + 1)));
    // VERSION_ID="24.04" gives 24.04. The length test keeps a lone quote from being taken for both
    // ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // Empty values are left out, so they count as missing. For a repeated key the first value
    // stays, as emplace does not overwrite.
    if (!value.empty()) fields.emplace(std::string(ascii::trim(std::string_view(line).substr(0, eq))), value);
  }
  return fields;
}

std::optional<std::string> field(const std::map<std::string, std::string>& fields, const std::string& key) {
  auto it = fields.find(key);
  return it == fields.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace

ClientInfo client_info(std::string app_version, const std::filesystem::path& os_release,
                       const std::filesystem::path& lsb_release) {
  std::optional<std::string> name, version;
  auto os = release_fields(os_release);
  name = field(os, "NAME");
  version = field(os, "VERSION_ID");
  // The second file is read only when the first gives neither field, so a name from one is not
  // paired with a version from the other.
  if (!name && !version) {
    auto lsb = release_fields(lsb_release);
    name = field(lsb, "DISTRIB_ID");
    version = field(lsb, "DISTRIB_RELEASE");
  }
  std::string long_version = "Linux";
  // Name and version give "Linux (NAME VERSION)", a version alone gives "Linux (unknown VERSION)",
  // a name alone gives "Linux (NAME)", and neither leaves plain "Linux".
  if (version) {
    long_version += fmt::format(" ({} {})", name.value_or("unknown"), *version);
  } else if (name) {
    long_version += fmt::format(" ({})", *name);
  }
  return ClientInfo{std::move(app_version), "Linux", std::move(long_version)};
}

json::Value ClientInfo::to_json() const {
  json::Value v = json::Value::object();
  v["appVersion"] = app_version;
  v["osName"] = os_name;
  v["osVersion"] = os_version;
  return v;
}

}  // namespace ostrel::transfer

namespace ostrel::json {

namespace {
// A type of its own, so that a JSON object of names and values gets a decoder separate from that
// of a plain list.
struct HeaderObject {
  std::vector<http::Header> entries;
};
}  // namespace

template <>
struct Decode<HeaderObject> {
  static std::expected<HeaderObject, Error> read(const Value& v) {
    if (!v.is_object()) return std::unexpected(detail::type_error(v, "a map"));
    HeaderObject out;
    for (const auto& [name, value] : v.items()) {
      // One value that is not a string fails the whole object; nothing is converted or skipped.
      if (!value.is_string()) return std::unexpected(detail::type_error(value, "a string"));
      out.entries.push_back({name, value.get<std::string>()});
    }
    return out;
  }
};

std::expected<transfer::PutRequest, Error> Decode<transfer::PutRequest>::read(const Value& v) {
  auto f = Fields::of(v, "PutRequest", {"taskId", "url", "headers", "path", "offset", "length", "userWaits"});
  if (!f) return std::unexpected(f.error());
  // Fields are read one by one, so with several faults the first in this order is the one
  // reported.
  auto task_id = f->req<std::string>("taskId");
  if (!task_id) return std::unexpected(task_id.error());
  auto url = f->req<std::string>("url");
  if (!url) return std::unexpected(url.error());
  auto headers = f->req<HeaderObject>("headers");
  if (!headers) return std::unexpected(headers.error());
  auto path = f->req<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto offset = f->req<std::uint64_t>("offset");
  if (!offset) return std::unexpected(offset.error());
  auto length = f->req<std::uint64_t>("length");
  if (!length) return std::unexpected(length.error());
  // May be left out and then means false, which queues the upload behind others for its host.
  auto user_waits = f->get_or<bool>("userWaits", false);
  if (!user_waits) return std::unexpected(user_waits.error());
  return transfer::PutRequest{std::move(*task_id), std::move(*url), std::move(headers->entries),
                              std::move(*path),    *offset,         *length,
                              *user_waits};
}

}  // namespace ostrel::json
