/*
 * Checks how a loopback source is chosen, how a capture format and buffer size are settled, how
 * samples become floats, and how device lists are built and watched. Device lists are put together
 * by hand and the watcher gets its list from a lambda, so results don't depend on the machine's
 * sound hardware. The last three tests build on one another: a tracker needs to see a change
 * twice, and the watcher's round counts follow from that. The watcher tests measure real time, so
 * their intervals and sleeps must stay in proportion.
 */
#include "ostrel/audio/devices.hpp"
#include "ostrel/audio/source.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace ostrel::audio {
namespace {

using device::Device;
using device::DeviceList;
using device::InputRange;
using device::SampleFormat;

// The name is optional because some tests need a device without one. Flags such as monitor keep
// their defaults until a test sets them.
Device input(std::string id, std::optional<std::string> name) {
  Device d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.input = true;
  return d;
}
Device output(std::string id, std::string name) {
  Device d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.output = true;
  return d;
}

TEST(PickMonitor, MatchesTheOutputDevicesMonitor) {
  DeviceList list;
  list.devices = {input("mic", "Built-in Mic"), input("hdmi.monitor", "Monitor of HDMI Output"),
                  input("desk.monitor", "Monitor of Desk Speakers"), output("desk", "Desk Speakers"),
                  output("analog", "Desk Speakers Analog Stereo")};
  // Dereferences the result unchecked, so it suits only lists that hold a usable monitor; the
  // failing case below calls pick_monitor itself.
  auto id_of = [&](const DeviceList& l, std::optional<std::string> out) { return pick_monitor(l, out)->id; };
  EXPECT_EQ(id_of(list, "desk"), "desk.monitor");
  EXPECT_EQ(id_of(list, "unknown-output"), "hdmi.monitor");  // unknown id: first candidate
  EXPECT_EQ(id_of(list, std::nullopt), "hdmi.monitor");      // no default output

  DeviceList trimmed;
  // The monitor's name without its suffix, "Desk Speakers", is only the beginning of the output's
  // name, and that is enough to match. "x" comes first so that falling back to the first candidate
  // would give the wrong answer.
  trimmed.devices = {input("x", "Other.monitor"), input("y", "Desk Speakers.monitor"),
                     output("analog", "Desk Speakers Analog Stereo")};
  trimmed.default_output = "analog";
  EXPECT_EQ(id_of(trimmed, std::nullopt), "y");

  // the server's monitor-of link wins over names, and marks a monitor without "monitor" in its name
  DeviceList linked;
  Device renamed = input("m2", "Loopback");
  renamed.monitor = true;
  renamed.monitor_of = "desk";
  // m1 comes first and its name contains the output's name, so only the monitor_of link can lead
  // to m2.
  linked.devices = {input("m1", "Monitor of Desk Speakers A"), renamed, output("desk", "Desk Speakers")};
  EXPECT_EQ(id_of(linked, "desk"), "m2");

  // a monitor the server names nothing (or just "Monitor") tells nothing about an output
  DeviceList nameless;
  Device unnamed = input("n", std::nullopt);
  unnamed.monitor = true;
  // Without its suffix "bare" has an empty name, and an empty text is a prefix of any name.
  // Counting that as a match would stop the search before desk.monitor.
  nameless.devices = {unnamed, input("bare", ".monitor"), input("desk.monitor", "Monitor of Desk Speakers"),
                      output("desk", "Desk Speakers")};
  EXPECT_EQ(id_of(nameless, "desk"), "desk.monitor");

  DeviceList none;
  none.devices = {input("mic", "Mic"), input("nameless", std::nullopt)};
  auto r = pick_monitor(none, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "audio.unsupported.no_loopback_source");
}

TEST(FallbackConfig, ScoresFormatsAndClampsTheRate) {
  using R = InputRange;
  auto pick = [](std::vector<R> ranges) { return choose_fallback_config(ranges); };
  // Mono F32 wins over stereo I16 although it is listed second, so the format outweighs both the
  // order and the channel count here.
  auto a = pick({R{2, 8000, 48000, SampleFormat::I16, {}, {}}, R{1, 8000, 48000, SampleFormat::F32, {}, {}}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->format, SampleFormat::F32);
  EXPECT_EQ(a->channels, 1);
  auto b = pick({R{2, 8000, 44100, SampleFormat::F32, {}, {}}, R{2, 8000, 96000, SampleFormat::F32, {}, {}}});
  EXPECT_EQ(b->sample_rate, 44100u);  // first of equal scores, clamped from above
  // A minimum of 96000 pulls the rate up to 96000, the other end of the clamp. The U8 range is no
  // alternative: alone, as in the last check, it gives no config.
  auto c = pick({R{1, 96000, 192000, SampleFormat::U16, {}, {}}, R{2, 8000, 48000, SampleFormat::U8, {}, {}}});
  EXPECT_EQ(c->sample_rate, 96000u);
  EXPECT_EQ(c->format, SampleFormat::U16);
  EXPECT_FALSE(pick({R{2, 8000, 48000, SampleFormat::U8, {}, {}}}));
}

TEST(ConvertSamples, MapsEachFormatToFloat) {
  // Each call appends to out, so the single comparison below covers three formats. U16 is centred
  // on 32768, hence 0 gives -1 and 32768 gives 0; for I16, 16384 / 32768 is 0.5.
  std::vector<float> out;
  std::uint16_t u[] = {0, 32768};
  convert_samples(SampleFormat::U16, u, 2, out);
  std::int16_t s[] = {-32768, 16384};
  convert_samples(SampleFormat::I16, s, 2, out);
  std::int32_t l[] = {INT32_MIN};
  convert_samples(SampleFormat::I32, l, 1, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.0f, -1.0f, 0.5f, -1.0f}));
  EXPECT_EQ(frames_estimate(device::HostKind::Pulse, 960, nullptr, {}), 3840u);
  // Both ranges span only a rate of 1 yet count for a 48000 config, so the rate is not compared.
  std::vector<InputRange> ranges{{2, 1, 1, SampleFormat::F32, 64, 100000}, {2, 1, 1, SampleFormat::F32, 64, 9000}};
  EXPECT_EQ(frames_estimate(device::HostKind::Alsa, 0, &ranges, {48000, 2, SampleFormat::F32}),
            4096u);  // 100000 too big
  ranges[0].max_buffer = 2000;
  // With 2000 and 9000 the larger maximum is taken, not the first.
  EXPECT_EQ(frames_estimate(device::HostKind::Alsa, 0, &ranges, {48000, 2, SampleFormat::F32}), 9000u);
}

TEST(DeviceList, InputsThenOutputsWithDefaultsAndMonitorRule) {
  DeviceList list;
  Device both = input("card", "Headset");
  both.output = true;
  Device monitor = input("spk.monitor", "Monitor of Speakers");
  // Four devices give three entries: the headset appears once per direction, while the monitor and
  // the nameless input are left out.
  list.devices = {both, monitor, input("nameless", std::nullopt), output("spk", "Speakers")};
  list.default_input = "card";
  list.default_output = "spk";
  auto devices = list_devices_from(list);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(to_json(devices).dump(), R"([{"id":"card","name":"Headset","kind":"input","isDefault":true},)"
                                     R"({"id":"card","name":"Headset","kind":"output","isDefault":false},)"
                                     R"({"id":"spk","name":"Speakers","kind":"output","isDefault":true}])");
  // A monitor is listed once it is the default input. It lands at index 1, after the headset's
  // input and before the outputs.
  list.default_input = "spk.monitor";
  devices = list_devices_from(list);
  EXPECT_EQ(devices[1].id, "spk.monitor");
  EXPECT_TRUE(devices[1].is_default);
}

TEST(DeviceTracker, ReportsAChangeSeenTwice) {
  DeviceInfo a{"a", "A", DeviceKind::Input, true};
  DeviceInfo b{"b", "B", DeviceKind::Input, false};
  DeviceTracker t;
  // The first list only sets the baseline and is not reported.
  EXPECT_FALSE(t.observe({a}));
  EXPECT_FALSE(t.observe({a, b}));
  EXPECT_FALSE(t.observe({a}));  // plugged and pulled again: never reported
  EXPECT_FALSE(t.observe({a, b}));
  auto changed = t.observe({a, b});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->size(), 2u);
  // The reported list is now the baseline, so seeing it again is no change.
  EXPECT_FALSE(t.observe({a, b}));
  EXPECT_FALSE(t.observe({b, a}));
  EXPECT_TRUE(t.observe({b, a}));  // another order is a change
}

TEST(DeviceWatcher, DropReturnsPromptlyWhileWaiting) {
  std::atomic<int> rounds{0};
  auto start = std::chrono::steady_clock::now();
  {
    // The interval exceeds the 20 seconds allowed below, so the test passes only if destroying w
    // interrupts the wait.
    auto w = DeviceWatcher::start_with(
        std::chrono::seconds(30),
        [&] {
          ++rounds;
          return std::vector<DeviceInfo>{};
        },
        [](const auto&) {});
    while (rounds == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Being woken by the drop must not cause another look at the devices.
  EXPECT_EQ(rounds, 1);
}

// With every change notified, the watcher takes no rounds once the list has held;
// an event wakes it, and the change it announced is still confirmed an interval later.
TEST(DeviceWatcher, SleepsBetweenEventsWhileTheyAreFollowed) {
  using namespace std::chrono_literals;
  DeviceEvents events;
  events.set_followed(true);
  DeviceInfo a{"a", "A", DeviceKind::Input, true};
  DeviceInfo b{"b", "B", DeviceKind::Input, false};
  std::mutex mutex;
  std::vector<DeviceInfo> devices{a};
  std::atomic<int> rounds{0};
  auto reports = std::make_shared<Channel<std::vector<DeviceInfo>>>();
  // Declared after the locals its callback uses by reference, so w is destroyed before them.
  auto w = DeviceWatcher::start_with(
      20ms,
      [&] {
        ++rounds;
        std::lock_guard lock(mutex);
        return devices;
      },
      [reports](const auto& list) { reports->try_send(list); }, events);
  std::this_thread::sleep_for(400ms);
  // 400 ms is twenty intervals, so a watcher that kept polling would be far past two rounds.
  EXPECT_EQ(rounds, 2);  // the first look, and the one that found it unchanged

  {
    std::lock_guard lock(mutex);
    devices = {a, b};
  }
  // Sent after the list is changed and the lock released, so the round it wakes finds the new
  // list.
  events.notify();
  events.notify();  // a burst of events is one change
  std::vector<DeviceInfo> reported;
  ASSERT_EQ(reports->recv_for(5s, reported), RecvStatus::Item);
  EXPECT_EQ(reported.size(), 2u);
  std::this_thread::sleep_for(400ms);
  const int after_change = rounds;
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(rounds, after_change);
  // The burst must not have queued a second report.
  EXPECT_NE(reports->recv_for(0ms, reported), RecvStatus::Item);

  // a host that no longer follows its devices is looked at every interval again
  events.set_followed(false);
  std::this_thread::sleep_for(400ms);
  // About twenty rounds fit into the sleep; asking for five leaves room for a slow machine.
  EXPECT_GE(rounds, after_change + 5);
}

}  // namespace
}  // namespace ostrel::audio
