// Named commands from the web application: the table each module registers its
// commands in, the readers that say what a command reads, and the dispatcher.
//
// Adding a command: write the function that does the work in the module it belongs
// to, with one parameter for each thing it reads,
//
//   CommandResult<void> recordings_rename(const recorder::Context& ctx, const std::string& id,
//                                         const std::string& title);
//
// and add one line to the module's register_commands(CommandTable&), with its kind and
// one reader per parameter, in the parameters' order:
//
//   table.pool("recordings_rename",
//              bind(recordings_rename, recorder_context, req<std::string>("id"), req<std::string>("title")));
//
// Kinds: table.sync (UI thread, short work only), table.async (the async workers),
// table.pool (one blocking-pool task; a failed task answers "join" or the code given)
// or table.deferred (work that waits on a server: the function hands it to workers of
// its library and returns; it takes a `responder` and answers through it when the
// work ends, so its waits never hold the workers that serve other commands).
// Readers, read in the order given; the first that fails rejects the call and the
// function does not run:
//   req<T>("key")    a JSON argument ("command X missing required key key" when absent)
//   opt<T>("key")    an optional one: absent and null are both none
//   state<T>         a registered shared state, for a T&, const T& or std::shared_ptr<T>
//   app_handle       the application (host::App&)
//   window_label     the calling window's label
//   call_scope       the request scope of the grants that admitted the call
//   args_value       the whole argument value, for a command that reads a free-form one
//   reader(fn)       anything else: fn(const Args&, const CommandContext&) returning the
//                    value or a std::expected of it (one reader for a struct of arguments)
//   from(fn, r...)   fn of what the readers r... read, itself a value or a std::expected
//   responder        how a deferred function answers its call, once, from any thread
//   at_receipt(r)    read on the UI thread when the call arrives, before its task is
//                    queued, with every reader before it: work whose order must be the
//                    order of the calls (a ticket, an armed cancel flag)
// What the function returns is the answer: nothing is null; a std::expected rejects
// with its error (a CommandError, an error with to_command_error(), any JSON error
// value with to_json(), or a plain text); values are written as JSON text once, straight
// from the result: records by their write_json(json::Writer&) (else their to_json()),
// as text, number or boolean, optional values as null when empty and lists element by
// element. A new module's register_commands goes once into commands.cpp.
#pragma once

#include "ostrel/base/command_error.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/json_writer.hpp"
#include "ostrel/host/app.hpp"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ostrel::app {

// An argument that cannot be read; the call is rejected with this plain text.
struct ArgError {
  std::string text;
};

// How a call is rejected: a CommandError object {code, message}, a plain text, or
// another JSON error value.
class Rejection {
 public:
  Rejection(CommandError error) : value_(error.to_json()) {}
  Rejection(ArgError error) : value_(std::move(error.text)) {}
  static Rejection text(std::string text) { return Rejection(ArgError{std::move(text)}); }
  static Rejection json(json::Value value) { return Rejection(std::move(value)); }
  const json::Value& value() const { return value_; }

 private:
  explicit Rejection(json::Value value) : value_(std::move(value)) {}
  json::Value value_;
};

// The JSON text a call is answered with, written once.
struct AnswerText {
  // A value built as a tree by a hand-written body.
  AnswerText(const json::Value& value) : text(value.dump(-1, ' ', false, json::Value::error_handler_t::replace)) {}
  static AnswerText written(std::string text) { return AnswerText(std::move(text)); }
  std::string text;

 private:
  explicit AnswerText(std::string&& written) : text(std::move(written)) {}
};

using Outcome = std::expected<AnswerText, Rejection>;

// The call's argument object, read by key with the strict JSON decoders.
class Args {
 public:
  Args(std::string_view command, const json::Value& object) : command_(command), object_(object) {}

  // Absent: "command <name> missing required key <key>"; null is a type error unless T
  // is itself optional.
  template <class T>
  std::expected<T, ArgError> req(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v)
      return std::unexpected(
          invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    auto r = json::Decode<T>::read(*v);
    if (!r) return std::unexpected(invalid(key, r.error().message));
    return std::move(*r);
  }

  // Absent and null are both none.
  template <class T>
  std::expected<std::optional<T>, ArgError> opt(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return std::optional<T>{};
    auto r = json::Decode<std::optional<T>>::read(*v);
    if (!r) return std::unexpected(invalid(key, r.error().message));
    return std::move(*r);
  }

  const json::Value& value() const { return object_; }

 private:
  const json::Value* find(std::string_view key) const;
  ArgError invalid(std::string_view key, const std::string& reason) const;
  std::string_view command_;
  const json::Value& object_;
};

// How a deferred command answers its call: once, from any thread.
using Answer = std::function<void(Outcome)>;

// What a command body gets besides its arguments.
struct CommandContext {
  host::App& app;
  std::string window{};  // label of the calling window
  std::string command{};
  Answer answer{};          // set for deferred commands only
  host::CallScope scope{};  // of the admitting grants; empty for the program's own commands

  // A registered shared state, or the plain-text rejection naming it and the command.
  template <class T>
  std::expected<std::shared_ptr<T>, ArgError> state() const {
    if (auto s = app.states().get<T>()) return s;
    return std::unexpected(missing_state(host::type_name(typeid(T))));
  }

 private:
  ArgError missing_state(const std::string& type) const;
};

enum class CommandKind { Sync, Async, Pool, Deferred };

using CommandBody = std::function<Outcome(const Args&, const CommandContext&)>;
// The part of a command that runs when the call arrives; it hands over the body that
// finishes the call with what it read.
using CommandReceipt = std::function<std::expected<CommandBody, Rejection>(const Args&, const CommandContext&)>;

// A command's body, and what it does at receipt when it does anything then.
struct Binding {
  template <class F>
  requires std::is_invocable_r_v<Outcome, F&, const Args&, const CommandContext&> Binding(F body)
      : body(std::move(body)) {}
  Binding(CommandReceipt receipt) : receipt(std::move(receipt)) {}

  CommandBody body;
  CommandReceipt receipt;
};

struct Command {
  CommandKind kind;
  Binding binding;
  std::string join_code;  // answers a failed task of kinds Async and Pool
};

class CommandTable {
 public:
  void sync(std::string name, Binding binding);
  void async(std::string name, Binding binding);
  void pool(std::string name, Binding binding, std::string join_code = "join");
  void deferred(std::string name, Binding binding);

  // Exact bytes: no case folding, trimming or prefixes.
  const Command* find(std::string_view name) const;

 private:
  void add(std::string name, Command command);
  std::map<std::string, Command, std::less<>> commands_;
};

// A module's entry in the command table.
using CommandRegistrar = void (*)(CommandTable&);

// Serves one call from the bridge; false for an unknown name (the host then answers
// "Command <name> not found"). Runs on the UI thread: a sync command runs here; an
// async or pool command does its receipt here and then goes to its worker or its
// blocking-pool task, which answers the call itself.
bool dispatch(const CommandTable& table, host::App& app, host::Call call);

// ---- Readers ----------------------------------------------------------------------

// A shared state as a command function takes it: T&, const T& or std::shared_ptr<T>,
// or as the object of a member function.
template <class T>
class StateRef {
 public:
  explicit StateRef(std::shared_ptr<T> state) : state_(std::move(state)) {}
  operator T&() const { return *state_; }
  operator const std::shared_ptr<T>&() const { return state_; }
  T& operator*() const { return *state_; }

 private:
  std::shared_ptr<T> state_;
};

template <class T>
struct RequiredArg {
  std::string_view key;
  std::expected<T, ArgError> read(const Args& args, const CommandContext&) const { return args.req<T>(key); }
};

template <class T>
struct OptionalArg {
  std::string_view key;
  std::expected<std::optional<T>, ArgError> read(const Args& args, const CommandContext&) const {
    return args.opt<T>(key);
  }
};

template <class T>
RequiredArg<T> req(std::string_view key) {
  return {key};
}
template <class T>
OptionalArg<T> opt(std::string_view key) {
  return {key};
}

template <class T>
struct StateReader {
  std::expected<StateRef<T>, ArgError> read(const Args&, const CommandContext& call) const {
    auto s = call.state<T>();
    if (!s) return std::unexpected(std::move(s.error()));
    return StateRef<T>(std::move(*s));
  }
};
template <class T>
inline constexpr StateReader<T> state{};

// Readers made of a function of the call.
template <class F>
struct CallReader {
  F read;
};
template <class F>
constexpr CallReader<F> reader(F read) {
  return {std::move(read)};
}

inline constexpr auto app_handle = reader([](const Args&, const CommandContext& call) { return std::ref(call.app); });
inline constexpr auto window_label = reader([](const Args&, const CommandContext& call) { return call.window; });
inline constexpr auto args_value = reader([](const Args& args, const CommandContext&) { return args.value(); });
inline constexpr auto call_scope = reader([](const Args&, const CommandContext& call) { return call.scope; });

template <class R>
Outcome to_outcome(R&& result);

// A deferred command function's way to answer: its result, as a function's result is.
struct Respond {
  Answer answer;
  template <class R>
  void operator()(R&& result) const {
    answer(to_outcome(std::forward<R>(result)));
  }
};
inline constexpr auto responder = reader([](const Args&, const CommandContext& call) { return Respond{call.answer}; });

template <class R>
struct ReceiptReader {
  R inner;
};
template <class R>
constexpr ReceiptReader<R> at_receipt(R inner) {
  return {std::move(inner)};
}

// ---- Answers ----------------------------------------------------------------------

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
template <class T>
inline constexpr bool is_expected_v = is_expected<std::remove_cvref_t<T>>::value;

}  // namespace detail

// An error value as the rejection of a call.
template <class E>
Rejection to_rejection(E&& error) {
  using T = std::remove_cvref_t<E>;
  if constexpr (std::is_same_v<T, Rejection> || std::is_same_v<T, CommandError> || std::is_same_v<T, ArgError>) {
    return Rejection(std::forward<E>(error));
  } else if constexpr (requires { error.to_command_error(); }) {
    return Rejection(error.to_command_error());
  } else if constexpr (requires { error.to_json(); }) {
    return Rejection::json(error.to_json());
  } else {
    static_assert(std::is_convertible_v<E, std::string>, "a rejection is a CommandError, a JSON error or a text");
    return Rejection::text(std::string(std::forward<E>(error)));
  }
}

// A value written as the JSON a call is answered with.
template <class T>
void write_answer(json::Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, json::Value>) {
    w.value(value);
  } else if constexpr (std::is_null_pointer_v<T>) {
    w.null();
  } else if constexpr (requires { value.write_json(w); }) {
    value.write_json(w);
  } else if constexpr (requires { value.to_json(); }) {
    w.value(value.to_json());
  } else if constexpr (requires { to_json(value); }) {
    w.value(to_json(value));
  } else if constexpr (requires {
                         value.has_value();
                         *value;
                       }) {
    if (value) write_answer(w, *value);
    else w.null();
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    w.value(std::string_view(value));
  } else if constexpr (std::is_arithmetic_v<T>) {
    w.value(value);
  } else {
    static_assert(std::ranges::input_range<T>, "an answer is JSON, a record with write_json(), a scalar or a list");
    w.begin_array();
    for (const auto& item : value) write_answer(w, item);
    w.end_array();
  }
}

template <class T>
AnswerText to_answer(const T& value) {
  std::string text;
  json::Writer w(text);
  write_answer(w, value);
  return AnswerText::written(std::move(text));
}

// A command function's result as the call's outcome.
template <class R>
Outcome to_outcome(R&& result) {
  if constexpr (detail::is_expected_v<R>) {
    if (!result) return std::unexpected(to_rejection(std::move(result.error())));
    if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) return to_answer(nullptr);
    else return to_answer(*result);
  } else {
    return to_answer(result);
  }
}

// ---- The binder -------------------------------------------------------------------

namespace detail {

template <class R>
struct is_receipt : std::false_type {};
template <class R>
struct is_receipt<ReceiptReader<R>> : std::true_type {};

template <class R>
decltype(auto) inner_reader(const R& r) {
  if constexpr (is_receipt<R>::value) return (r.inner);
  else return (r);
}

template <class R>
auto call_read(const R& r, const Args& args, const CommandContext& call) {
  if constexpr (requires { r.read(args, call); }) return r.read(args, call);
  else return std::invoke(r.read, args, call);
}

// What one reader gives, or the rejection it failed with.
template <class R>
auto read_one(const R& r, const Args& args, const CommandContext& call) {
  auto v = call_read(inner_reader(r), args, call);
  using V = decltype(v);
  if constexpr (is_expected_v<V>) {
    using T = typename V::value_type;
    if (!v) return std::expected<T, Rejection>(std::unexpect, to_rejection(std::move(v.error())));
    return std::expected<T, Rejection>(std::move(*v));
  } else {
    return std::expected<V, Rejection>(std::move(v));
  }
}

template <class R>
using read_value_t = typename decltype(read_one(std::declval<const R&>(), std::declval<const Args&>(),
                                                std::declval<const CommandContext&>()))::value_type;

// The readers before and including the last receipt reader are read at receipt.
template <class... R>
constexpr std::size_t receipt_count() {
  std::size_t n = 0, i = 0;
  ((++i, n = is_receipt<R>::value ? i : n), ...);
  return n;
}

template <std::size_t I, std::size_t End, class Readers, class Values>
std::optional<Rejection> read_range(const Readers& readers, Values& values, const Args& args,
                                    const CommandContext& call) {
  if constexpr (I == End) {
    return std::nullopt;
  } else {
    auto v = read_one(std::get<I>(readers), args, call);
    if (!v) return std::move(v.error());
    std::get<I>(values).emplace(std::move(*v));
    return read_range<I + 1, End>(readers, values, args, call);
  }
}

template <class F, class Values, std::size_t... I>
Outcome invoke_with(const F& f, Values& values, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<decltype(std::invoke(f, *std::get<I>(values)...))>) {
    std::invoke(f, *std::get<I>(values)...);
    return to_answer(nullptr);
  } else {
    return to_outcome(std::invoke(f, *std::get<I>(values)...));
  }
}

template <class F, class... R>
struct DerivedReader {
  using Values = std::tuple<std::optional<read_value_t<R>>...>;
  F f;
  std::tuple<R...> readers;

  template <std::size_t... I>
  auto apply(Values& values, std::index_sequence<I...>) const {
    return std::invoke(f, *std::get<I>(values)...);
  }
  auto read(const Args& args, const CommandContext& call) const {
    using Result = decltype(apply(std::declval<Values&>(), std::index_sequence_for<R...>{}));
    using V = typename std::conditional_t<is_expected_v<Result>, Result, std::expected<Result, Rejection>>::value_type;
    Values values;
    if (auto failed = read_range<0, sizeof...(R)>(readers, values, args, call)) {
      return std::expected<V, Rejection>(std::unexpect, std::move(*failed));
    }
    auto result = apply(values, std::index_sequence_for<R...>{});
    if constexpr (is_expected_v<Result>) {
      if (!result) return std::expected<V, Rejection>(std::unexpect, to_rejection(std::move(result.error())));
      return std::expected<V, Rejection>(std::move(*result));
    } else {
      return std::expected<V, Rejection>(std::move(result));
    }
  }
};

// A function with its readers: reads the inputs not read at receipt and runs it.
template <class F, class... R>
struct Bound {
  using Values = std::tuple<std::optional<read_value_t<R>>...>;
  static constexpr std::size_t kAtReceipt = receipt_count<R...>();

  F f;
  std::tuple<R...> readers;

  Outcome finish(Values& values, const Args& args, const CommandContext& call) const {
    if (auto failed = read_range<kAtReceipt, sizeof...(R)>(readers, values, args, call)) {
      return std::unexpected(std::move(*failed));
    }
    return invoke_with(f, values, std::index_sequence_for<R...>{});
  }
};

// An object, not a function, so that calls find no other bind by argument lookup.
struct Bind {
  template <class F, class... R>
  Binding operator()(F f, R... readers) const {
    using B = Bound<F, R...>;
    B bound{std::move(f), {std::move(readers)...}};
    if constexpr (B::kAtReceipt == 0) {
      return Binding([bound](const Args& args, const CommandContext& call) {
        typename B::Values values;
        return bound.finish(values, args, call);
      });
    } else {
      return Binding(CommandReceipt(
          [bound](const Args& args, const CommandContext& call) -> std::expected<CommandBody, Rejection> {
            auto values = std::make_shared<typename B::Values>();
            if (auto failed = read_range<0, B::kAtReceipt>(bound.readers, *values, args, call)) {
              return std::unexpected(std::move(*failed));
            }
            return CommandBody([bound, values](const Args& args, const CommandContext& call) {
              return bound.finish(*values, args, call);
            });
          }));
    }
  }
};

}  // namespace detail

// The command of a function and one reader per parameter.
inline constexpr detail::Bind bind{};

// The reader of what a function makes of other readers' values.
template <class F, class... R>
constexpr detail::DerivedReader<F, R...> from(F f, R... readers) {
  return {std::move(f), {std::move(readers)...}};
}

}  // namespace ostrel::app
