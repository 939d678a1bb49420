// A global store and an offline state into which a test opens users, as the offline
// commands would, in a private temporary folder.
#pragma once

#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ostrel::transfer {

class UserFixture : public ::testing::Test {
 protected:
  UserFixture() {
    auto opened = store::Store::open(tmp.path / "ostrel.db");
    if (!opened) throw std::runtime_error(opened.error().message());
    global = *opened;
  }

  // Opens `user` with a fresh session and returns that session.
  std::string open_user(const std::string& user) {
    auto dir = tmp.path / "users" / user;
    auto user_store = store::Store::open(dir / "replica.db");
    if (!user_store) throw std::runtime_error(user_store.error().message());
    auto session = "session-" + user + "-" + std::to_string(++opens_);
    auto opening = offline.begin_open(user);
    offline.install(opening.ticket, std::make_shared<const offline::UserCtx>(
                                        offline::UserCtx{user, session, dir, *user_store, nullptr}));
    return session;
  }

  void add_recording(const std::string& id, const store::Owner& owner = std::nullopt) {
    auto r = global->insert_recording_for(store::NewRecording{id, "title " + id, "mic", 1000, "/r/" + id}, owner);
    if (!r) throw std::runtime_error(r.error().message());
  }

  testing::TempDir tmp;
  std::shared_ptr<store::Store> global;
  offline::OfflineState offline;

 private:
  int opens_ = 0;
};

}  // namespace ostrel::transfer
