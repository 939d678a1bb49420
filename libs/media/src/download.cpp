/*
 * Installs the manifest's ffmpeg build below the tools folder. install tries the URLs in order;
 * for each one a new Attempt streams the response through the xz decoder into a staged file,
 * hashing and counting the decoded bytes on the way. Only a file that matches the manifest's size
 * and digest, and then answers a probe, is renamed into place. The cancel flag is polled between
 * sources and during decoding, while a CancelWatch lets it interrupt a wait on the network.
 */
#include "ostrel/media/download.hpp"

#include "cancel_watch.hpp"
#include "ostrel/base/ascii.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/sha256.hpp"
#include "ostrel/base/unicode.hpp"
#include "ostrel/media/locate.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace ostrel::media {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLogTarget = "ostrel_media::download";
constexpr std::size_t kOutBuffer = 64u << 10;
// Spaces the reports of the decoding loop. The reports at the start and end of an attempt do not
// wait for it.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// The largest xz dictionary needs about 1.5 GiB only for streams nobody publishes;
// every preset up to -9e decodes in well under this.
constexpr std::uint64_t kXzMemoryLimit = 256ull << 20;

// Removes the temporary installation folder on every way out of `install`.
class TempDir {
 public:
  explicit TempDir(stdfs::path path) : path_(std::move(path)) {}
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

// Owns one descriptor; -1 means it was moved away or closed, and the destructor then does nothing.
class OutputFile {
 public:
  static IoResult<OutputFile> create(const stdfs::path& path) {
    // O_TRUNC matters because every source writes the same staged path: what a failed attempt left
    // behind must not stay in the file. Mode 0600 leaves it non-executable until install has a
    // verified file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return OutputFile(fd);
  }
  OutputFile(OutputFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  IoResult<void> write(const std::uint8_t* data, std::size_t n) {
    // write may accept less than it was given: if 40000 of 65536 bytes go through, the next round
    // starts at the remaining 25536. An interrupted call is simply repeated.
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(IoError::from_errno(errno));
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return {};
  }
  IoResult<void> close() {
    // The descriptor is given up before closing, so the destructor cannot close the same number
    // again, even after a failure. The result is checked because some file systems report a write
    // error only at close.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
  }

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_;
};

std::string xz_error_text(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR: return "xz: out of memory";
    case LZMA_MEMLIMIT_ERROR: return "xz: the stream needs more memory than allowed";
    case LZMA_FORMAT_ERROR: return "xz: not an xz stream";
    case LZMA_OPTIONS_ERROR: return "xz: unsupported compression options";
    case LZMA_DATA_ERROR: return "xz: compressed data is corrupt";
    case LZMA_BUF_ERROR: return "xz: compressed data is truncated";
    default: return fmt::format("xz: decoder error {}", static_cast<int>(r));
  }
}

std::string status_text(int status) {
  auto reason = http::reason_phrase(status);
  return fmt::format("服务器返回 {} {}", status, reason ? *reason : "<unknown status code>");
}

// One download attempt: the response body is xz-decoded, bounded by the manifest's
// size, hashed and written to `target` as it arrives.
class Attempt {
 public:
  // Everything but the index is kept by reference and must outlive the attempt. An object serves
  // one fetch: its decoder, hash and counters are never reset.
  Attempt(const Entry& entry, std::size_t index, const stdfs::path& target,
          const std::function<void(const Progress&)>& progress, const std::atomic<bool>& cancel)
      : entry_(entry), index_(index), target_(target), progress_(progress), cancel_(cancel), out_(kOutBuffer) {}

  // lzma_end also accepts a stream that was only set to LZMA_STREAM_INIT, so this holds when fetch
  // never reached the decoder.
  ~Attempt() { lzma_end(&xz_); }

  MediaResult<void> fetch(const std::string& url, const std::string& user_agent, const DownloadOptions& options) {
    http::Client client({.user_agent = user_agent,
                         .connect_timeout = options.connect_timeout,
                         .idle_timeout = options.idle_timeout,
                         .ca_file_for_tests = options.ca_file_for_tests});
    // With flags 0 the decoder ends after one xz stream instead of looking for further ones joined
    // to it.
    if (lzma_ret r = lzma_stream_decoder(&xz_, kXzMemoryLimit, 0); r != LZMA_OK)
      return std::unexpected(MediaError::download(xz_error_text(r)));
    auto file = OutputFile::create(target_);
    if (!file) return std::unexpected(MediaError::io(file.error()));
    file_.emplace(std::move(*file));

    CancelWatch watch(cancel_);
    http::Control control{.stop = watch.token()};
    auto response = client.stream(
        {.url = url, .follow_redirects = true},
        [this](const http::Head& head, std::string_view piece) { return take(head, piece); }, control);
    // Tested before the response: when take refuses a piece, the client reports just a stopped
    // sink, and failure_ holds the real cause.
    if (failure_) return std::unexpected(*failure_);
    if (!response) {
      if (response.error().kind == http::ErrorKind::Cancelled) return std::unexpected(MediaError::cancelled());
      // A stopped sink is a success once the xz stream has ended, since take returns false at that
      // point too.
      if (!(response.error().kind == http::ErrorKind::SinkStopped && ended_))
        return std::unexpected(MediaError::download(response.error().message));
    } else if (!response->success()) {
      return std::unexpected(MediaError::download(status_text(response->status)));
    }
    // An empty body never reaches take, so the first report is made here, with the manifest's
    // download size as the total.
    if (!started_) begin(std::nullopt);
    if (cancel_.load(std::memory_order_acquire)) return std::unexpected(MediaError::cancelled());
    // The body is over but the decoder may still hold output. Finishing with no input drains it;
    // if the stream end does not appear even then, the data was cut short.
    if (!ended_) {
      if (auto r = decode(nullptr, 0, LZMA_FINISH); !r) return r;
      if (!ended_) return std::unexpected(MediaError::download(xz_error_text(LZMA_BUF_ERROR)));
    }
    // Closed before the checks so that a late write error is seen, and because Linux refuses to
    // run a file still open for writing, which the later probe would hit.
    if (auto closed = file_->close(); !closed) return std::unexpected(MediaError::io(closed.error()));
    // The first report carries the final byte count of the download, the second switches the phase
    // to verifying.
    report(false);
    report(true);
    // decode already stops a stream that is too long, so this catches one that is too short.
    if (written_ != entry_.binary_size) return std::unexpected(MediaError::checksum_mismatch());
    if (sha256::hex(hash_.finish()) != ascii::lower(entry_.binary_sha256))
      return std::unexpected(MediaError::checksum_mismatch());
    return {};
  }

 private:
  void begin(std::optional<std::uint64_t> content_length) {
    started_ = true;
    // Without a content length, the manifest's download size stands in as the total for the ratio.
    total_ = content_length.value_or(entry_.download_size);
    report(false);
    last_report_ = Clock::now();
  }

  // Takes one piece of the body; false stops the transfer (with failure_ set, or at
  // the end of the xz stream).
  bool take(const http::Head& head, std::string_view piece) {
    if (!started_) {
      begin(head.content_length);
      if (cancel_.load(std::memory_order_acquire)) return fail(MediaError::cancelled());
    }
    // Counts compressed bytes, the unit of the total. The decoded size is kept apart in written_.
    received_ += piece.size();
    auto r = decode(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), LZMA_RUN);
    if (!r) return fail(r.error());
    return !ended_;
  }

  MediaResult<void> decode(const std::uint8_t* in, std::size_t n, lzma_action action) {
    xz_.next_in = in;
    xz_.avail_in = n;
    // A running decode stops once its input is used up, even if the output buffer filled at that
    // very moment; the rest comes out with the next piece or in the finishing call.
    while (!ended_ && (xz_.avail_in > 0 || action == LZMA_FINISH)) {
      xz_.next_out = out_.data();
      xz_.avail_out = out_.size();
      lzma_ret r = lzma_code(&xz_, action);
      if (r != LZMA_OK && r != LZMA_STREAM_END) return std::unexpected(MediaError::download(xz_error_text(r)));
      // The buffer is offered whole each round, so what is no longer available was produced: 65536
      // minus 15536 left gives 50000 bytes.
      std::size_t produced = out_.size() - xz_.avail_out;
      if (r == LZMA_STREAM_END) ended_ = true;
      if (produced > 0) {
        // The manifest's size bounds what is written: an oversized stream stops here.
        if (written_ + produced > entry_.binary_size) return std::unexpected(MediaError::checksum_mismatch());
        hash_.update(std::string_view(reinterpret_cast<const char*>(out_.data()), produced));
        if (auto w = file_->write(out_.data(), produced); !w) return std::unexpected(MediaError::io(w.error()));
        written_ += produced;
        if (Clock::now() - last_report_ >= kProgressEvery) {
          report(false);
          last_report_ = Clock::now();
        }
        if (cancel_.load(std::memory_order_acquire)) return std::unexpected(MediaError::cancelled());
      } else if (action == LZMA_FINISH && r == LZMA_OK) {
        // Finishing without output or an end mark means no progress is possible. Leaving with
        // ended_ false lets fetch report truncated data.
        break;
      }
    }
    return {};
  }

  // take can return only a bool, so the reason is parked in failure_ for fetch to pick up.
  bool fail(MediaError e) {
    failure_ = std::move(e);
    return false;
  }

  void report(bool verifying) {
    if (progress_) progress_(Progress{total_, received_, index_, verifying});
  }

  const Entry& entry_;
  std::size_t index_;
  const stdfs::path& target_;
  const std::function<void(const Progress&)>& progress_;
  const std::atomic<bool>& cancel_;
  lzma_stream xz_ = LZMA_STREAM_INIT;
  std::vector<std::uint8_t> out_;
  std::optional<OutputFile> file_;
  sha256::Hasher hash_;
  std::optional<MediaError> failure_;
  bool started_ = false;
  bool ended_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t written_ = 0;
  Clock::time_point last_report_;
};

}  // namespace

ProgressEvent install_progress_event(const Progress& p) {
  ProgressEvent e{"ffmpeg-install",
                  p.verifying           ? "verify"
                  : p.source_index == 0 ? "download"
                                        : "download_mirror",
                  std::nullopt};
  // A total of 0 is divided as 1. The cap covers a body larger than the assumed total: 42 million
  // of 40 million bytes gives 1.0, not 1.05.
  if (!p.verifying && p.total)
    e.ratio = std::min(static_cast<float>(p.received) / std::max(static_cast<float>(*p.total), 1.0f), 1.0f);
  return e;
}

// A missing or blank note gives none. For the text "  a b\n" the first word starts at 2 and the
// last ends at 5, so "a b" is returned with its inner space kept.
std::optional<std::string> managed_origin(const stdfs::path& tools_dir, std::string_view version) {
  auto text = fs::read_file(managed_binary(tools_dir, version).parent_path() / "origin");
  if (!text) return std::nullopt;
  auto words = unicode::split_whitespace(*text);
  if (words.empty()) return std::nullopt;
  // Trim only the ends: find the first and last word in the original text.
  auto first = text->find(words.front());
  auto last = text->rfind(words.back()) + words.back().size();
  return text->substr(first, last - first);
}

MediaResult<Installed> install(const Entry& entry, const std::vector<std::string>& urls, const stdfs::path& tools_dir,
                               const std::function<void(const Progress&)>& progress, const std::atomic<bool>& cancel,
                               const std::string& user_agent, const DownloadOptions& options) {
  const stdfs::path managed = managed_binary(tools_dir, entry.version);
  std::error_code ec;
  // A managed copy that still runs is kept without any download, even where the entry is not
  // installable. One that exists but does not answer falls through and is replaced.
  if (stdfs::exists(managed, ec) && probe_version(managed))
    return Installed{managed, managed_origin(tools_dir, entry.version)};
  // Without the published digest every download would fail its check, and the user
  // would read that the download was corrupt.
  if (!entry.installable()) return std::unexpected(MediaError::unsupported_platform(entry.platform));

  if (!managed.has_parent_path()) return std::unexpected(MediaError::install("无效的安装路径"));
  if (stdfs::create_directories(managed.parent_path(), ec); ec)
    return std::unexpected(MediaError::io(IoError::from(ec)));

  // The folder sits beside the version folders, so the final rename normally stays within one file
  // system, where it cannot leave a half-copied program.
  TempDir temp(tools_dir / "ffmpeg" / (".tmp-" + entry.version));
  // Clears what an interrupted run may have left under the same name.
  stdfs::remove_all(temp.path(), ec);
  if (stdfs::create_directories(temp.path(), ec); ec) return std::unexpected(MediaError::io(IoError::from(ec)));
  const stdfs::path staged = temp.path() / managed.filename();

  // Returned as it stands when the list is empty; otherwise the most recent source's failure
  // replaces it.
  MediaError last = MediaError::download("没有可用的下载地址");
  std::optional<std::string> origin;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (cancel.load(std::memory_order_acquire)) return std::unexpected(MediaError::cancelled());
    Attempt attempt(entry, i, staged, progress, cancel);
    auto r = attempt.fetch(urls[i], user_agent, options);
    if (r) {
      origin = urls[i];
      break;
    }
    // A cancel ends the whole installation; treating it like a failed source would start the next
    // download.
    if (r.error().kind == MediaError::Kind::Cancelled) return std::unexpected(r.error());
    log::warn(kLogTarget, "ffmpeg 下载源 {} 失败,尝试下一个: {}", i, r.error().message());
    last = r.error();
  }
  if (!origin) return std::unexpected(last);

  // The file becomes executable only after fetch has confirmed its size and digest.
  if (::chmod(staged.c_str(), 0755) != 0) return std::unexpected(MediaError::io(IoError::from_errno(errno)));
  // A file with the right digest may still not run on this system. Probing the staged copy first
  // means the old one is removed only when a working replacement is ready.
  if (!probe_version(staged)) return std::unexpected(MediaError::install("下载的 ffmpeg 无法运行"));
  stdfs::remove(managed, ec);
  if (stdfs::rename(staged, managed, ec); ec) return std::unexpected(MediaError::io(IoError::from(ec)));
  (void)fs::write_atomic(managed.parent_path() / "origin", *origin);
  // The origin note is best effort: failing to write it does not undo the installation, and this
  // result carries the URL either way.
  return Installed{managed, origin};
}

}  // namespace ostrel::media
