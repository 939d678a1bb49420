// Running a command's work on the context its guard returned. The work holds that
// context until it ends, so a user switch meanwhile cannot move it to the next user.
#pragma once

#include "ostrel/offline/state.hpp"
#include "ostrel/store/store.hpp"

#include <type_traits>
#include <utility>

namespace ostrel::offline {

template <class Work>
auto with_user(OfflineResult<UserCtxRef> guard, Work&& work) -> std::invoke_result_t<Work, const UserCtx&> {
  if (!guard) return std::unexpected(guard.error().to_command_error());
  return work(**guard);
}

// `op` is one piece of work on the user's store; its StoreError is converted.
template <class Op>
auto with_user_store(OfflineResult<UserCtxRef> guard, Op&& op) {
  using Result = decltype(store::command_result(op(std::declval<store::Store&>())));
  return with_user(std::move(guard),
                   [&](const UserCtx& ctx) -> Result { return store::command_result(op(*ctx.store)); });
}

}  // namespace ostrel::offline
