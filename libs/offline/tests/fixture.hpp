// A private data folder with a global store and an offline state, for tests that open
// users on real files.
#pragma once

#include "ostrel/base/ids.hpp"
#include "ostrel/offline/context.hpp"
#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ostrel::offline::testing {

namespace stdfs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the uuid in data_ gives every test its own
// folder.
class OfflineFixture : public ::testing::Test {
 protected:
  OfflineFixture() {
    stdfs::create_directories(data_);
    auto opened = store::Store::open(data_ / "ostrel.db");
    EXPECT_TRUE(opened) << opened.error().message();
    global_ = std::move(*opened);
  }
  ~OfflineFixture() override { stdfs::remove_all(data_); }

  stdfs::path users() const { return data_ / "users"; }

  std::string open(const std::string& user) {
    auto session = offline_open_user(state_, *global_, users(), user);
    // EXPECT rather than ASSERT, whose bare return does not compile in a function with a result;
    // after a failed open the test goes on with an empty session.
    EXPECT_TRUE(session) << session.error().code << " " << session.error().message;
    return session.value_or("");
  }

  // A user must be open, because the result is dereferenced unchecked.
  UserCtxRef ctx() const { return *state_.current(); }

  stdfs::path data_ = stdfs::temp_directory_path() / ("ostrel-offline-" + uuid_v4());
  std::shared_ptr<store::Store> global_;
  OfflineState state_;
};

// A failed ASSERT leaves only this helper, so the calling test runs on. An empty message leaves
// the text unchecked.
template <class T>
void expect_error(const CommandResult<T>& r, std::string_view code, std::string_view message = {}) {
  ASSERT_FALSE(r.has_value()) << "expected " << code;
  EXPECT_EQ(r.error().code, code);
  if (!message.empty()) {
    EXPECT_EQ(r.error().message, message);
  }
}

}  // namespace ostrel::offline::testing
