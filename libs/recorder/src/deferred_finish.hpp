// Finishing a recording whose row could not be written, because the disk that holds
// the store is full. Its track files are sealed, so it is finished again from them as
// soon as the store takes the writes: tried every `kRetryEvery` for `kRetryFor`, after
// which the next start's recovery takes it over.
#pragma once

#include "ostrel/store/store.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ostrel::recorder {

inline constexpr std::chrono::seconds kRetryEvery{2};
inline constexpr std::chrono::minutes kRetryFor{30};

// True while the row still shows the recording capturing or being finished (also when
// it cannot be read).
bool left_unfinished(store::Store& store, const std::string& id);

// Runs `attempt` on a thread of its own until the row is no longer left unfinished.
void finish_when_writable(std::shared_ptr<store::Store> store, std::string id, std::function<void()> attempt);

}  // namespace ostrel::recorder
