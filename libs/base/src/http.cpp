/*
 * Sends one HTTP request through libcurl, whose functions come from a module opened on first use,
 * and turns the answer into a Response or an Error. Preparation checks the request and fills an
 * easy handle; libcurl then calls back into the same Transfer for headers, body pieces, upload
 * data and progress. A callback can do little more than tell libcurl to stop, so it notes the
 * reason in the Transfer, where the final error is built from it. Blocking calls run their own
 * multi loop, while a Job lets another loop drive the same start, overdue and conclude steps.
 */
#include "ostrel/base/http.hpp"

#include "http_module/abi.hpp"
#include "http_job.hpp"
#include "ostrel/base/ascii.hpp"
#include "ostrel/base/io.hpp"
#include "ostrel/base/module.hpp"
#include "ostrel/base/url.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stop_token>
#include <utility>

namespace ostrel::http {
namespace {

using Clock = std::chrono::steady_clock;

// How often the transfer loop wakes when nothing happens, to check the idle limit.
constexpr std::chrono::milliseconds kPollInterval{100};

using Functions = OstrelCurlFunctions;

Result<const Functions*> open_module() {
  auto failed = [](std::string why) {
    return std::unexpected(Error{ErrorKind::Network, "the HTTP module could not be loaded: " + why});
  };
  auto found = module::open_entry(module_path(), kCurlEntryName);
  if (!found) return failed(found.error());
  // The symbol is cast to the entry type of the shared ABI header, so both sides must agree on it.
  // Calling it gives the function table, or null when its set-up failed.
  const Functions* functions = reinterpret_cast<OstrelCurlEntry>(*found)();
  if (!functions) return failed("libcurl could not be set up");
  return functions;
}

// libcurl's functions, from the module the first caller opens.
Result<const Functions*> libcurl() {
  // Initialised once, with concurrent first callers waiting for it. A failure is kept as well:
  // later calls get the same error and the module is not tried again.
  static const Result<const Functions*> loaded = open_module();
  return loaded;
}

// Locale-independent: the application may switch the C locale.
bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_tchar(unsigned char c) {
  if (ascii_alnum(c)) return true;
  // The view is built from a literal without its final NUL, so a NUL byte is not found and does
  // not count as a token character.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

Error invalid(std::string message) { return Error{ErrorKind::InvalidRequest, std::move(message)}; }

// Frees a libcurl object through the table's `release`.
template <auto release>
struct Release {
  // Carried by each object because the functions are reached through the loaded table, not by
  // linking. Null is fine in an empty unique_ptr, which does not call its deleter.
  const Functions* curl = nullptr;
  template <class T>
  void operator()(T* object) const {
    (curl->*release)(object);
  }
};

// One transfer's state, shared with libcurl's callbacks.
class Transfer {
 public:
  // Keeps references only, so the options, the request and the control must outlive the transfer.
  // Nothing is checked or opened until prepare() runs.
  Transfer(const Options& options, const Request& request, const Control& control)
      : options_(options), request_(request), control_(control) {}

  ~Transfer() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Collect mode: every body goes to Response::body, failing past `cap`.
  void collect_all(std::size_t cap) { cap_ = cap; }
  // Stream mode: 2xx bodies go to the sink, others are collected up to `cap` silently.
  void stream_to(const BodySink& sink, std::size_t cap) {
    // Only the address is kept: the sink must outlive the transfer. A non-null pointer is also how
    // on_write knows it is in stream mode.
    sink_ = &sink;
    cap_ = cap;
  }

  Result<Response> run() {
    if (auto prepared = prepare(); !prepared) return std::unexpected(prepared.error());
    return perform();
  }

  // The pieces of a transfer that another thread's multi handle drives.
  Result<CURL*> start() {
    // The returned handle still belongs to this object. The caller must take it out of its multi
    // handle before the Transfer is destroyed, because the destructor frees it.
    if (auto prepared = prepare(); !prepared) return std::unexpected(prepared.error());
    last_activity_ = Clock::now();
    return easy_.get();
  }
  const Control& control() const { return control_; }

  // Why the transfer must end now, if it must: a stop, an idle or a body time-out.
  std::optional<Error> overdue() {
    // Tested first, so a stop wins over a time-out that is due at the same moment. Its error does
    // not carry the partial response, unlike the two time-outs below.
    if (control_.stop.stop_requested()) return Error{ErrorKind::Cancelled, "cancelled"};
    if (idle_exceeded())
      return after_head(Error{
          ErrorKind::Timeout,
          fmt::format("Timeout was reached (nothing sent or received for {} ms)", options_.idle_timeout.count())});
    if (body_overdue())
      return after_head(Error{ErrorKind::Timeout, fmt::format("Timeout was reached (the body took longer than {} ms)",
                                                              options_.body_timeout->count())});
    return std::nullopt;
  }

  // The outcome once libcurl finished the transfer with `code`.
  Result<Response> conclude(CURLcode code) {
    // Stays 0 when the transfer ended before any status line came in.
    long status = 0;
    curl_->easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    response_.status = static_cast<int>(status);
    // A transfer that on_head ended reaches libcurl as a failed callback, yet it counts as a
    // success here: the caller has the head it wanted.
    if (code != CURLE_OK && !ended_at_head_) return std::unexpected(after_head(failure(code)));
    // Moves the response out, so conclude() gives a full result once only.
    return std::move(response_);
  }

 private:
  Result<void> prepare() {
    auto loaded = libcurl();
    if (!loaded) return std::unexpected(loaded.error());
    // Must come before anything that uses the table, including the deleters built from curl_
    // further down.
    curl_ = *loaded;
    auto parsed = detail::checked_url(request_.url);
    if (!parsed) return std::unexpected(parsed.error());
    // Plain http passes only when the request does not insist on https; any other scheme is
    // refused before a handle exists.
    if (parsed->scheme() != "https" && (parsed->scheme() != "http" || request_.https_only))
      return std::unexpected(invalid(fmt::format("unsupported URL scheme \"{}\"", parsed->scheme())));
    if (!is_token(request_.method)) return std::unexpected(invalid("invalid request method"));
    for (const auto& h : request_.headers) {
      if (!valid_header(h)) return std::unexpected(invalid(fmt::format("invalid header \"{}\"", h.name)));
      // The body's framing is this client's: a caller's value would contradict it.
      if (ascii::iequals(h.name, "Content-Length") || ascii::iequals(h.name, "Transfer-Encoding"))
        return std::unexpected(invalid(fmt::format("header \"{}\" is set by the client", h.name)));
    }
    if (auto* range = std::get_if<FileRange>(&request_.body)) {
      // The descriptor is closed by the destructor, so the early returns after this line do not
      // leak it.
      fd_ = ::open(range->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) return std::unexpected(Error{ErrorKind::BodySource, IoError::from_errno(errno).message});
      position_ = range->offset;
      // From here on remaining_ is the number of body bytes still to send, for files and strings
      // alike. Its value now is also the length announced to the server.
      remaining_ = range->length;
    } else if (auto* bytes = std::get_if<std::string>(&request_.body)) {
      remaining_ = bytes->size();
    }

    if (auto aimed = aim(*parsed); !aimed) return aimed;
    easy_ = {curl_->easy_init(), {curl_}};
    if (!easy_) return std::unexpected(Error{ErrorKind::Network, "cannot create an HTTP transfer"});
    CURL* h = easy_.get();
    // An empty text tells failure() that libcurl had no detail to add. The buffer is a member
    // because libcurl may write to it for as long as the handle lives.
    error_text_[0] = '\0';
    curl_->easy_setopt(h, CURLOPT_ERRORBUFFER, error_text_);
    curl_->easy_setopt(h, CURLOPT_CURLU, target_.get());
    // The scheme check above covers the first URL only. This list also binds redirects, so an
    // https-only request fails when it is sent on to an http address.
    const char* protocols = request_.https_only ? "https" : "http,https";
    curl_->easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // Keeps libcurl from using signals, for example to time out name lookups, which would disturb
    // a program with several threads.
    curl_->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_->easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    if (options_.total_timeout)
      curl_->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout->count()));
    curl_->easy_setopt(h, CURLOPT_FOLLOWLOCATION, request_.follow_redirects ? 1L : 0L);
    curl_->easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    if (!options_.ca_file_for_tests.empty()) {
      curl_->easy_setopt(h, CURLOPT_CAINFO, options_.ca_file_for_tests.c_str());
      // Turns off the default certificate directory, so that the given file alone decides which
      // authorities are accepted.
      curl_->easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }

    const bool has_body = !std::holds_alternative<std::monostate>(request_.body);
    if (has_body) {
      // Upload mode makes libcurl read the body through on_read and send PUT by default, which is
      // why the other methods are named explicitly below.
      curl_->easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_->easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(remaining_));
      curl_->easy_setopt(h, CURLOPT_READFUNCTION, &Transfer::on_read);
      curl_->easy_setopt(h, CURLOPT_READDATA, this);
      curl_->easy_setopt(h, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
      curl_->easy_setopt(h, CURLOPT_SEEKDATA, this);
      if (request_.method != "PUT") curl_->easy_setopt(h, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    } else if (request_.method == "HEAD") {
      // Naming HEAD as a custom request would change only the word sent: libcurl would still wait
      // for a body that never comes.
      curl_->easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request_.method != "GET") {
      curl_->easy_setopt(h, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }

    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) { list = curl_->slist_append(list, line.c_str()); };
    // libcurl would otherwise wait for a 100 Continue before larger bodies.
    append("Expect:");
    // libcurl reads "Name:" without a value as an order to drop that header, and "Name;" as a
    // header to send empty. So an empty X-Flag is passed as "X-Flag;".
    for (const auto& hd : request_.headers) append(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
    header_list_ = {list, {curl_}};
    curl_->easy_setopt(h, CURLOPT_HTTPHEADER, list);

    curl_->easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_->easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_->easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_->easy_setopt(h, CURLOPT_WRITEDATA, this);
    // Progress reports are off by default, and on_progress would not be called without this.
    curl_->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_->easy_setopt(h, CURLOPT_XFERINFODATA, this);
    return {};
  }

  Result<Response> perform() {
    std::unique_ptr<CURLM, Release<&Functions::multi_cleanup>> multi{curl_->multi_init(), {curl_}};
    if (!multi) return std::unexpected(Error{ErrorKind::Network, "cannot create an HTTP transfer"});
    CURLM* m = multi.get();
    curl_->multi_add_handle(m, easy_.get());
    // Destroyed before `multi`, so the easy handle has left the multi handle by the time that is
    // freed, on every return path.
    struct Detach {
      const Functions* curl;
      CURLM* m;
      CURL* e;
      ~Detach() { curl->multi_remove_handle(m, e); }
    } detach{curl_, m, easy_.get()};
    // Ends the poll below at once when a stop is requested, from whichever thread. Declared last,
    // it is destroyed first, and its destructor waits for a callback still running, so no wake-up
    // can reach a freed multi handle.
    std::stop_callback wake(control_.stop, [curl = curl_, m] { curl->multi_wakeup(m); });

    last_activity_ = Clock::now();
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_->multi_perform(m, &running);
      if (mc != CURLM_OK) return std::unexpected(Error{ErrorKind::Network, curl_->multi_strerror(mc)});
      // Checked before overdue(), so a transfer that finished in this round is not reported as
      // late.
      if (running == 0) break;
      if (auto late = overdue()) return std::unexpected(std::move(*late));
      // Returns early on socket activity or a wake-up. The interval is only the longest time a
      // limit can pass unnoticed.
      curl_->multi_poll(m, nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
    }
    int left = 0;
    CURLcode code = CURLE_OK;
    while (CURLMsg* msg = curl_->multi_info_read(m, &left))
      if (msg->msg == CURLMSG_DONE) code = msg->data.result;
    return conclude(code);
  }

  // libcurl gets the URL part by part as `url::Url` read it, never as text to read its
  // own way: the host it connects to is the host the caller's checks saw.
  Result<void> aim(const url::Url& url) {
    target_ = {curl_->url_init(), {curl_}};
    if (!target_) return std::unexpected(Error{ErrorKind::Network, "cannot create an HTTP transfer"});
    const std::pair<CURLUPart, std::string> parts[] = {
        {CURLUPART_SCHEME, url.scheme()},
        {CURLUPART_USER, url.username()},
        {CURLUPART_PASSWORD, url.password()},
        {CURLUPART_HOST, url.host().value_or("")},
        {CURLUPART_PORT, url.port() ? std::to_string(*url.port()) : ""},
        {CURLUPART_PATH, url.path()},
        {CURLUPART_QUERY, url.query().value_or("")},
    };
    for (const auto& [part, value] : parts) {
      // An absent part is left unset rather than set to an empty text; without a port, for
      // instance, libcurl takes the scheme's own.
      if (value.empty()) continue;
      // With no flags libcurl does not percent-encode the value, so escapes already in the path or
      // query are not encoded twice.
      if (auto code = curl_->url_set(target_.get(), part, value.c_str(), 0); code != CURLUE_OK)
        return std::unexpected(invalid(fmt::format("invalid URL: {}", curl_->url_strerror(code))));
    }
    return {};
  }

  // A failure once the head was in still tells what the server answered.
  Error after_head(Error error) {
    // Set only by head_complete(). Before the final head the error goes out without a response, so
    // headers of an interim answer or a followed redirect are not shown as the result.
    if (head_at_) {
      long status = 0;
      curl_->easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
      response_.status = static_cast<int>(status);
      error.response = response_;
    }
    return error;
  }

  bool body_overdue() const {
    // Counts from the final head and is not extended by activity: with a limit of 5000 ms, a body
    // still arriving steadily after 6 seconds is overdue.
    return options_.body_timeout && head_at_ && Clock::now() - *head_at_ > *options_.body_timeout;
  }

  // The blank line after the headers: the head of a response is complete. Interim
  // answers and redirects that are followed are not the final response.
  bool head_complete() {
    long status = 0;
    curl_->easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;
    // Without a Location there is nothing to follow, so a 304, for example, is treated as final.
    if (request_.follow_redirects && status >= 300 && status < 400 && response_.header("Location")) return true;
    head_at_ = Clock::now();
    if (!control_.on_head) return true;
    response_.status = static_cast<int>(status);
    if (control_.on_head(response_)) return true;
    // Returning false makes on_header report a failure to libcurl; this flag lets conclude() tell
    // that ending from a real one.
    ended_at_head_ = true;
    return false;
  }

  bool idle_exceeded() {
    auto now = Clock::now();
    if (!connected_) {
      curl_off_t pre = 0;
      curl_->easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &pre);
      if (pre <= 0) return false;  // still connecting: the connect time-out applies
      connected_ = true;
      // Restarts the idle clock when the connection becomes ready. Otherwise a connect of 8
      // seconds would already exceed an idle limit of 5.
      last_activity_ = now;
    }
    // An idle limit of zero switches the check off.
    return options_.idle_timeout.count() > 0 && now - last_activity_ > options_.idle_timeout;
  }

  Error failure(CURLcode code) const {
    // These codes only say that a callback refused to go on. The notes left by on_write and
    // on_read say why, and come before libcurl's general text.
    if (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_WRITE_ERROR || code == CURLE_READ_ERROR) {
      if (too_large_) return Error{ErrorKind::TooLarge, fmt::format("response body larger than {} bytes", cap_)};
      if (sink_stopped_) return Error{ErrorKind::SinkStopped, "the body receiver stopped the transfer"};
      if (source_error_) return Error{ErrorKind::BodySource, *source_error_};
    }
    std::string text = curl_->easy_strerror(code);
    // The buffer often holds more detail than the code's text, such as the host concerned; it is
    // added only when it differs.
    if (error_text_[0] != '\0' && text != error_text_) text += fmt::format(" ({})", error_text_);
    auto kind = code == CURLE_OPERATION_TIMEDOUT                                    ? ErrorKind::Timeout
                : code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL ? ErrorKind::InvalidRequest
                                                                                    : ErrorKind::Network;
    return Error{kind, std::move(text)};
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new response begins (after a redirect or an interim 1xx): keep only its headers.
      self->response_.headers.clear();
    } else if (line == "\r\n" || line == "\n") {
      // libcurl takes any count other than the line's full size as an error, so 0 ends the
      // transfer.
      if (!self->head_complete()) return 0;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      self->response_.headers.push_back(
          Header{std::string(ascii::trim(line.substr(0, colon))), std::string(ascii::trim(line.substr(colon + 1)))});
    }
    return size * n;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view piece(data, size * n);
    self->touch();
    long status = 0;
    // Asked anew for each piece, since the status decides whether it belongs to the sink or to the
    // collected body.
    self->curl_->easy_getinfo(self->easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (self->sink_ && status >= 200 && status < 300) {
      curl_off_t length = -1;
      self->curl_->easy_getinfo(self->easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      char* type = nullptr;
      self->curl_->easy_getinfo(self->easy_.get(), CURLINFO_CONTENT_TYPE, &type);
      // libcurl gives -1 for an unknown length, which becomes nullopt, while a true 0 is kept. The
      // type is copied because libcurl owns that text.
      Head head{static_cast<int>(status), length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt,
                type ? std::optional<std::string>(type) : std::nullopt};
      if (!(*self->sink_)(head, piece)) {
        self->sink_stopped_ = true;
        return 0;
      }
      return piece.size();
    }
    std::string& body = self->response_.body;
    // With a cap of 100 and 90 bytes stored, room is 10. A piece of 20 then fails in collect mode;
    // in stream mode 10 bytes are kept and the rest is dropped. A body of exactly 100 passes. The
    // inner min keeps the subtraction from wrapping.
    std::size_t room = self->cap_ - std::min(self->cap_, body.size());
    if (piece.size() > room && !self->sink_) {
      self->too_large_ = true;
      return 0;
    }
    body.append(piece.substr(0, room));
    // Reports the whole piece as taken even when it was cut: a smaller count would end the
    // transfer and lose the server's error answer.
    return piece.size();
  }

  static std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    // Bounded by the announced length, so a file that has grown since does not send more than was
    // promised.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * n, self->remaining_));
    if (want == 0) return 0;
    if (auto* bytes = std::get_if<std::string>(&self->request_.body)) {
      // The place is derived from what is left: of a 10-byte body with 4 remaining, the next byte
      // is at 6.
      std::size_t at = bytes->size() - static_cast<std::size_t>(self->remaining_);
      std::copy_n(bytes->data() + at, want, buffer);
    } else {
      // Reads at an explicit offset, so rewinding in on_seek needs no system call. A short read is
      // fine, as position_ and remaining_ advance by what was read.
      ssize_t got = ::pread(self->fd_, buffer, want, static_cast<off_t>(self->position_));
      if (got < 0) {
        self->source_error_ = IoError::from_errno(errno).message;
        return CURL_READFUNC_ABORT;
      }
      if (got == 0) {
        // Returning 0 here would look like a normal end of the body although fewer bytes were sent
        // than announced.
        self->source_error_ = "the request body file ended before the announced length";
        return CURL_READFUNC_ABORT;
      }
      want = static_cast<std::size_t>(got);
      self->position_ += want;
    }
    self->remaining_ -= want;
    self->touch();
    return want;
  }

  static int on_seek(void* self_ptr, curl_off_t offset, int origin) {
    auto* self = static_cast<Transfer*>(self_ptr);
    // libcurl seeks when it has to send the body again, for example after a redirect, and that
    // needs the start only. Offset 0 means the start of the range, not of the file.
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    if (auto* range = std::get_if<FileRange>(&self->request_.body)) {
      self->position_ = range->offset;
      self->remaining_ = range->length;
    } else if (auto* bytes = std::get_if<std::string>(&self->request_.body)) {
      self->remaining_ = bytes->size();
    }
    return CURL_SEEKFUNC_OK;
  }

  static int on_progress(void* self_ptr, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* self = static_cast<Transfer*>(self_ptr);
    Progress p{static_cast<std::uint64_t>(ulnow), ultotal > 0 ? std::optional<std::uint64_t>(ultotal) : std::nullopt,
               static_cast<std::uint64_t>(dlnow), dltotal > 0 ? std::optional<std::uint64_t>(dltotal) : std::nullopt};
    // libcurl also calls this while nothing moves. Touching the clock on such calls would keep the
    // idle limit from ever being reached, so only changed counts pass.
    if (p.sent != self->last_.sent || p.received != self->last_.received) {
      self->touch();
      self->last_ = p;
      if (self->control_.on_progress) self->control_.on_progress(p);
    }
    // Zero lets the transfer go on. Stops and time-outs are left to overdue().
    return 0;
  }

  void touch() { last_activity_ = Clock::now(); }

  const Options& options_;
  const Request& request_;
  const Control& control_;
  const Functions* curl_ = nullptr;
  // Before the easy handle, which refers to it until its end.
  std::unique_ptr<CURLU, Release<&Functions::url_cleanup>> target_;
  std::unique_ptr<CURL, Release<&Functions::easy_cleanup>> easy_;
  std::unique_ptr<curl_slist, Release<&Functions::slist_free_all>> header_list_;
  char error_text_[CURL_ERROR_SIZE];
  Response response_;
  const BodySink* sink_ = nullptr;
  std::size_t cap_ = 0;
  bool too_large_ = false;
  bool sink_stopped_ = false;
  std::optional<std::string> source_error_;
  int fd_ = -1;
  std::uint64_t position_ = 0;
  std::uint64_t remaining_ = 0;
  bool connected_ = false;
  // When the final head was complete. It starts the body time-out and marks that errors can carry
  // a response.
  std::optional<Clock::time_point> head_at_;
  bool ended_at_head_ = false;
  Clock::time_point last_activity_;
  Progress last_;
};

// A transfer with everything it reads kept by itself, for a loop that outlives the call.
class OwnedJob final : public detail::Job {
 public:
  OwnedJob(Options options, Request request, Control control, BodySink sink, std::size_t cap)
      : options_(std::move(options)),
        request_(std::move(request)),
        control_(std::move(control)),
        sink_(std::move(sink)),
        transfer_(options_, request_, control_) {
    // Tests the member, as the parameter has been moved from. The address given to the transfer is
    // that of the job's own copy.
    if (sink_) transfer_.stream_to(sink_, cap);
    else transfer_.collect_all(cap);
  }
  Result<CURL*> start() override { return transfer_.start(); }
  std::stop_token stop() const override { return control_.stop; }
  std::optional<Error> overdue() override { return transfer_.overdue(); }
  Result<Response> conclude(CURLcode code) override { return transfer_.conclude(code); }

 private:
  Options options_;
  Request request_;
  Control control_;
  BodySink sink_;
  // Must stay last: it refers to the members above, so it has to be built after them and destroyed
  // before them.
  Transfer transfer_;
};

}  // namespace

namespace detail {
std::unique_ptr<Job> make_job(Options options, Request request, Control control, BodySink sink, std::size_t cap) {
  return std::make_unique<OwnedJob>(std::move(options), std::move(request), std::move(control), std::move(sink), cap);
}
Result<const OstrelCurlFunctions*> curl_functions() { return libcurl(); }

// Turns a parse failure into InvalidRequest, so a bad URL is reported the same way wherever it is
// first read.
Result<url::Url> checked_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(invalid("invalid URL: " + parsed.error().message));
  return *std::move(parsed);
}
}  // namespace detail

std::optional<std::string> Response::header(std::string_view name) const {
  // The first match wins when a header is repeated, and names are compared without regard to case.
  for (const auto& h : headers)
    if (ascii::iequals(h.name, name)) return h.value;
  return std::nullopt;
}

// The TLS stack is set up by the first transfer, not by making a client: clients are
// made at start, transfers happen later or not at all.
Client::Client(Options options) : options_(std::move(options)) {}

// Blocks until the transfer ends, which is why references are enough here, and runs the callbacks
// on the calling thread. The multi handle lives for this call only, so its connections are not
// kept for the next one.
Result<Response> Client::fetch(const Request& request, const Control& control, std::size_t max_body) const {
  Transfer t(options_, request, control);
  t.collect_all(max_body);
  return t.run();
}

Result<Response> Client::stream(const Request& request, const BodySink& sink, const Control& control,
                                std::size_t max_error_body) const {
  Transfer t(options_, request, control);
  t.stream_to(sink, max_error_body);
  return t.run();
}

bool valid_header(const Header& header) {
  const bool tab_or_text = std::all_of(header.value.begin(), header.value.end(), [](char c) {
    // Bytes from 0x80 up pass, thanks to the unsigned cast. CR and LF do not: they would end the
    // line and let a value add headers of its own. An empty value is valid.
    return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  });
  return is_token(header.name) && tab_or_text;
}

bool connection_header(std::string_view name) {
  // Headers about the connection or the handling of the message rather than its content.
  // Content-Length is not among them; prepare() refuses that one by itself.
  static constexpr std::string_view kNames[] = {"host",    "expect",  "connection",        "keep-alive",      "te",
                                                "trailer", "upgrade", "transfer-encoding", "proxy-connection"};
  for (auto known : kNames)
    if (ascii::iequals(name, known)) return true;
  return false;
}

// The views point to string literals and stay valid for the whole run. A status without an entry,
// such as 299, gives nullopt, so callers need a fallback.
std::optional<std::string_view> reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

// Encodes as application/x-www-form-urlencoded, keeping the order and any repeated names. The pair
// "a b" and "1&2" becomes a+b=1%262.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto encode = [](std::string& out, std::string_view s) {
    // Works byte by byte and unsigned, so a UTF-8 character becomes one escape per byte: é gives
    // %C3%A9.
    for (unsigned char c : s) {
      if (ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
      else if (c == ' ') out += '+';
      else out += fmt::format("%{:02X}", c);
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // An empty output reliably means the first pair, since even a pair of empty texts writes its
    // equals sign.
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

}  // namespace ostrel::http
