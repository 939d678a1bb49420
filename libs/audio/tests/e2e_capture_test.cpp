// Capture against a private sound server started by each test: PulseAudio, and the
// PipeWire stack that most desktops run.
#include "ostrel/audio/devices.hpp"
#include "ostrel/audio/pipeline.hpp"
#include "ostrel/audio/source.hpp"
#include "ostrel/audio/testing/pulse_server.hpp"
#include "ostrel/audio/testing/signals.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel::audio {
namespace {

using namespace std::chrono_literals;

// Runs audio capture against a real sound server and checks the results, from device listings to
// 16 kHz frames. SetUp gets a server from the subclass's start_server and keeps it in server_, and
// tests then steer it through pactl, added devices or signals. start() opens a DeviceSource that
// writes into an SpscRing; the tone check hands that ring to a Pipeline, which publishes frames on
// a FrameBus, while other captures look at the start result, the error channel or the server's own
// listing. A failed start_server is a fatal failure in SetUp, so the test body, and with it
// server(), is not reached.
class CaptureOnAServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = start_server();
    ASSERT_TRUE(s) << s.error();
    server_.emplace(std::move(*s));
  }
  virtual std::expected<testing::PulseServer, std::string> start_server() const = 0;
  const testing::PulseServer& server() const { return *server_; }

  // Keeps what a capture needs after start() returns: the source itself, the reading end of its
  // ring and the channel its failures arrive on. info holds either the stream's format or the
  // start error, so tests check it before reading the rate or channels.
  struct Running {
    std::unique_ptr<DeviceSource> source;
    std::shared_ptr<Channel<SourceError>> errors;
    SpscRing::Consumer ring;
    AudioResult<StreamInfo> info;
  };
  static Running start(SourceKind kind, DeviceSelector selector) {
    auto [producer, consumer] = SpscRing::make(kRingSamples);
    // info has no stream yet, so it begins as an error and is overwritten by the result of the
    // start below.
    Running r{std::make_unique<DeviceSource>(kind, std::move(selector)), std::make_shared<Channel<SourceError>>(),
              std::move(consumer), std::unexpected(AudioError::no_data())};
    // The producer end moves into the source while the consumer stays in the result. The 1 is the
    // generation that a later SourceError carries back, which the unloading test checks.
    r.info = r.source->start({std::move(producer), std::make_shared<std::atomic<std::uint64_t>>(0)}, {r.errors, 1, {}});
    return r;
  }

  // A 4 s tone played into the sink "spk" arrives through its monitor as whole 16 kHz
  // frames in order, at its level and frequency.
  void expect_tone_through_monitor() {
    auto tone = server().dir() / "tone.wav";
    auto stereo = testing::sine(1000, 0.5, 48000, 48000 * 4);
    std::vector<float> interleaved;
    // Each sample is written twice, as left and right, so 192000 samples become 4 s of two-channel
    // audio at 48 kHz.
    for (float v : stereo) interleaved.insert(interleaved.end(), {v, v});
    ASSERT_TRUE(testing::write_wav_i16(tone, 48000, 2, interleaved));

    // Capture, subscription and pipeline are all set up before the player starts, so the beginning
    // of the tone is not missed.
    auto run = start(SourceKind::System, MonitorSelector{"spk"});
    ASSERT_TRUE(run.info) << run.info.error().message();
    auto bus = FrameBus::make();
    auto sub = bus->subscribe();
    auto pipeline =
        Pipeline::spawn(SourceKind::System, std::move(run.ring), run.info->sample_rate, run.info->channels, bus, 0);
    ASSERT_TRUE(pipeline);
    auto player = server().play(tone, "spk");
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->wait_for(15s));
    // The source stops before the pipeline is finished, and the frames are read only after that,
    // because try_recv does not wait for late ones.
    run.source->stop();
    auto end = pipeline->finish();

    std::vector<float> captured;
    std::uint64_t expected_position = 0;
    while (auto f = sub.receiver->try_recv()) {
      ASSERT_EQ(f->position, expected_position);
      ASSERT_EQ(f->samples->size(), kFrameSamples);
      // Positions count samples, not frames, so a lost, repeated or reordered frame breaks the
      // equality on the next pass.
      expected_position += kFrameSamples;
      captured.insert(captured.end(), f->samples->begin(), f->samples->end());
    }
    EXPECT_EQ(end, expected_position);
    // the loudest second is the tone: 1 kHz at amplitude 0.5 (16-bit rounding aside)
    ASSERT_GT(captured.size(), 16000u * 3);
    std::size_t best = 0;
    double best_rms = 0;
    // The capture also holds silence around the tone, so a window of 16000 samples (1 s) slides
    // over it in steps of 1600 (0.1 s). With 56000 samples the starts run from 0 to 40000, which
    // gives 26 windows.
    for (std::size_t at = 0; at + 16000 <= captured.size(); at += 1600) {
      double r = testing::rms(std::span(captured).subspan(at, 16000));
      if (r > best_rms) best_rms = r, best = at;
    }
    auto second = std::span(captured).subspan(best, 16000);
    // A sine's RMS is its amplitude over the square root of two, here about 0.354, so 0.334 to
    // 0.374 passes.
    EXPECT_NEAR(best_rms, 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(testing::dominant_frequency(second, 16000, 900, 1100), 1000, 2);
  }

  std::optional<testing::PulseServer> server_;
};

class Capture : public CaptureOnAServer, public ::testing::WithParamInterface<testing::ServerKind> {
 protected:
  std::expected<testing::PulseServer, std::string> start_server() const override {
    return testing::PulseServer::start(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Servers, Capture, ::testing::ValuesIn(testing::kServerKinds),
                         [](const auto& info) { return testing::to_string(info.param); });

// A desktop's PulseAudio hands audio over shared memory (PipeWire always does).
class PulseCaptureOverSharedMemory : public CaptureOnAServer {
 protected:
  std::expected<testing::PulseServer, std::string> start_server() const override {
    return testing::PulseServer::start(testing::Transport::SharedMemory);
  }
};

TEST_P(Capture, ListsDevicesWithDefaultsAndMonitors) {
  ASSERT_TRUE(server().add_null_sink("spk2", "Other_Speakers"));
  ASSERT_TRUE(server().add_sine_source("sinemic", 440));
  ASSERT_TRUE(server().pactl({"set-default-source", "sinemic"}));
  auto devices = list_devices();
  // Returns a pointer into devices, or null when no entry matches both id and kind, which is why
  // presence is asserted before a result is dereferenced.
  auto find = [&](const std::string& id, DeviceKind kind) -> const DeviceInfo* {
    for (const auto& d : devices)
      if (d.id == id && d.kind == kind) return &d;
    return nullptr;
  };
  ASSERT_TRUE(find("sinemic", DeviceKind::Input));
  EXPECT_TRUE(find("sinemic", DeviceKind::Input)->is_default);
  ASSERT_TRUE(find("spk", DeviceKind::Output));
  EXPECT_EQ(find("spk", DeviceKind::Output)->name, "Desk_Speakers");
  EXPECT_TRUE(find("spk", DeviceKind::Output)->is_default);
  EXPECT_FALSE(find("spk2", DeviceKind::Output)->is_default);
  EXPECT_FALSE(find("spk.monitor", DeviceKind::Input));  // monitors are not microphones

  auto host = device::default_host();
  ASSERT_EQ(host->kind(), device::HostKind::Pulse);
  auto list = host->list();
  ASSERT_TRUE(list);
  // The host's own list still contains monitors, unlike list_devices() above, and links each
  // checked one to its sink through monitor_of.
  auto monitor = by_id(*list, "spk2.monitor");
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->monitor);
  EXPECT_EQ(monitor->monitor_of, "spk2");
  EXPECT_EQ(pick_monitor(*list, "spk2")->id, "spk2.monitor");
  EXPECT_EQ(system_audio_support().to_json().dump(), R"({"available":true,"reason":null})");
}

// A fatal assertion inside the helper returns only from the helper, so steps added after this call
// would still run.
TEST_P(Capture, ToneIntoASinkArrivesThroughItsMonitorAs16kFrames) { expect_tone_through_monitor(); }

TEST_F(PulseCaptureOverSharedMemory, ToneIntoASinkArrivesThroughItsMonitorAs16kFrames) {
  expect_tone_through_monitor();
}

TEST_P(Capture, PipeSourceWithoutWriterGivesNoDataAfterTheTimeout) {
  if (GetParam() == testing::ServerKind::PipeWire)
    GTEST_SKIP() << "PipeWire's pipe source plays silence without a writer";
  ASSERT_TRUE(server().add_pipe_source("pipemic", server().dir() / "micfifo"));
  auto begin = std::chrono::steady_clock::now();
  auto run = start(SourceKind::Mic, InputSelector{"pipemic"});
  ASSERT_FALSE(run.info);
  EXPECT_EQ(run.info.error().code(), "audio.no_data");
  // The lower bound shows that the start really waited for data and did not fail early for another
  // reason.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, kFirstDataTimeout);
  // the device was released: nothing records from the server any more
  auto outputs = server().pactl({"list", "short", "source-outputs"});
  ASSERT_TRUE(outputs);
  // run is still in scope here, so the release has to come from the failed start itself and not
  // from destroying the source.
  EXPECT_EQ(*outputs, "");
}

// The desktop's sound settings show a recording application by its name and icon,
// which the server has from the client's properties, and its streams by their role.
TEST_P(Capture, TheServerKnowsTheApplicationAndWhatItsCaptureIsFor) {
  ASSERT_TRUE(server().add_sine_source("sinemic", 440));
  auto run = start(SourceKind::Mic, InputSelector{"sinemic"});
  ASSERT_TRUE(run.info) << run.info.error().message();
  // Uses EXPECT because a lambda that returns a value cannot contain ASSERT. On failure it falls
  // back to an empty array, so the test goes on with the failure already recorded.
  auto listed = [&](const char* what) {
    auto text = server().pactl({"-f", "json", "list", what});
    EXPECT_TRUE(text) << (text ? "" : text.error());
    auto parsed = json::parse_strict(text.value_or("[]"));
    EXPECT_TRUE(parsed);
    return parsed.value_or(json::Value::array());
  };
  std::size_t ours = 0;
  for (const auto& client : listed("clients")) {
    const auto& p = client["properties"];
    if (!p.contains("application.id")) continue;
    ++ours;
    EXPECT_EQ(p["application.id"], "app.ostrel.client");
    EXPECT_EQ(p["application.icon_name"], "app.ostrel.client");
    EXPECT_EQ(p["application.name"], "Ostrel");
  }
  // Without this count the loop would pass when no client carried an application.id at all.
  EXPECT_GE(ours, 1u) << listed("clients").dump();
  auto outputs = listed("source-outputs");
  // Exactly one stream is expected, and the fatal check also guards the outputs[0] accesses below.
  ASSERT_EQ(outputs.size(), 1u) << outputs.dump();
  EXPECT_EQ(outputs[0]["properties"]["media.role"], "production");
  EXPECT_EQ(outputs[0]["properties"]["application.id"], "app.ostrel.client");
  run.source->stop();
}

TEST_P(Capture, UnknownMicrophoneIdIsNoDevice) {
  auto run = start(SourceKind::Mic, InputSelector{"hw:0,0"});
  ASSERT_FALSE(run.info);
  EXPECT_EQ(run.info.error().message(), "找不到音频设备:hw:0,0");
}

TEST_P(Capture, UnloadingTheSourceModuleReportsTheSourceAsFailed) {
  auto module = server().add_sine_source("sinemic", 440);
  ASSERT_TRUE(module);
  auto run = start(SourceKind::Mic, InputSelector{"sinemic"});
  ASSERT_TRUE(run.info) << run.info.error().message();
  EXPECT_EQ(run.info->sample_rate, 48000u);
  ASSERT_TRUE(server().unload_module(*module));
  SourceError error;
  ASSERT_EQ(run.errors->recv_for(10s, error), RecvStatus::Item);
  EXPECT_EQ(error.generation, 1u);
  // the device layer's own text, reported as it is
  EXPECT_FALSE(error.text.empty());
  EXPECT_EQ(error.text.find("音频设备错误:"), std::string::npos) << error.text;
  run.source->stop();
}

TEST_P(Capture, StuckServerGivesAnErrorInsteadOfAHang) {
  auto begin = std::chrono::steady_clock::now();
  // SIGSTOP freezes the process but leaves its socket open, so a client gets no answer rather than
  // a closed connection.
  ASSERT_EQ(::kill(server().pid(), SIGSTOP), 0);
  auto run = start(SourceKind::System, MonitorSelector{});
  // The server is resumed before the result is checked, so a failed expectation does not leave it
  // frozen.
  ASSERT_EQ(::kill(server().pid(), SIGCONT), 0);
  ASSERT_FALSE(run.info);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
}

// A server that is away (killed, as a session manager restarts it) leaves the device
// answers as it last gave them: ALSA's stand-ins meanwhile are not this computer's.
TEST_P(Capture, WhileTheServerIsAwayTheDeviceAnswersStayTheServers) {
  auto has_spk = [](const std::vector<DeviceInfo>& list) {
    return std::ranges::any_of(list, [](const auto& d) { return d.id == "spk"; });
  };
  auto known = list_devices();
  // Polls for up to 100 times 20 ms, about 2 s, because the process may still hold a listing that
  // lacks this server's sink.
  for (int i = 0; i < 100 && !has_spk(known); ++i) {
    std::this_thread::sleep_for(20ms);
    known = list_devices();
  }
  ASSERT_TRUE(has_spk(known));
  ASSERT_EQ(::kill(server().pid(), SIGKILL), 0);
  // every answer asks for a fresh listing, which finds no server
  for (int i = 0; i < 50; ++i) {
    // Compares the whole list, not just spk, on 50 passes spread over about a second, so a brief
    // change in between also fails.
    ASSERT_EQ(list_devices(), known) << i;
    std::this_thread::sleep_for(20ms);
  }
}

TEST_P(Capture, WatcherReportsALoadedModuleWithinItsWindow) {
  auto changes = std::make_shared<Channel<std::vector<DeviceInfo>>>();
  auto watcher =
      DeviceWatcher::start_with(300ms, list_devices, [changes](const auto& list) { changes->try_send(list); });
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(server().add_sine_source("newmic", 440));
  // (the device answers are the process's: an earlier test's server may still show
  // in a first report)
  bool found = false;
  std::vector<DeviceInfo> list;
  // The 10 s limit applies to each report, not to the loop as a whole; reports without newmic are
  // passed over until one has it or a wait ends without an item.
  while (!found && changes->recv_for(10s, list) == RecvStatus::Item)
    for (const auto& d : list) found = found || d.id == "newmic";
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace ostrel::audio
