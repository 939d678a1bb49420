// Named threads. Linux keeps 15 bytes of a thread name; the full name is kept here
// for the log and for tests.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace ostrel::thread {

// Sets the calling thread's name: the OS gets the first 15 bytes, `current_name`
// the whole text.
void set_current_name(const std::string& name);
const std::string& current_name();

// The OS form of a name: its first 15 bytes, cut back to a UTF-8 boundary.
std::string os_name(const std::string& name);

// Starts a named thread; the body receives the thread's stop token.
std::jthread spawn(std::string name, std::function<void(std::stop_token)> body);

}  // namespace ostrel::thread
