#include "ostrel/base/json_writer.hpp"

#include <charconv>

namespace ostrel::json {
namespace {

// Text the serialiser would copy as it is: printable ASCII without a quote or a
// backslash. Most keys and values are such text, and appending them directly spares
// the serialiser's byte-by-byte UTF-8 walk.
bool verbatim(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return true;
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

template <class Integer>
void append_integer(std::string& out, Integer number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

}  // namespace

using Serializer = nlohmann::detail::serializer<Value>;

struct Writer::Impl {
  explicit Impl(std::string& out)
      : serializer(nlohmann::detail::output_adapter<char>(out), ' ', Value::error_handler_t::replace) {}
  Serializer serializer;
};

Writer::Writer(std::string& out) : out_(out), impl_(std::make_unique<Impl>(out)) {}

Writer::~Writer() = default;

void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (first_.back()) first_.back() = false;
  else out_.push_back(',');
}

Writer& Writer::open(char bracket) {
  separate();
  out_.push_back(bracket);
  first_.push_back(true);
  return *this;
}

Writer& Writer::close(char bracket) {
  out_.push_back(bracket);
  first_.pop_back();
  return *this;
}

Writer& Writer::begin_object() { return open('{'); }
Writer& Writer::end_object() { return close('}'); }
Writer& Writer::begin_array() { return open('['); }
Writer& Writer::end_array() { return close(']'); }

Writer& Writer::key(std::string_view name) {
  separate();
  if (verbatim(name)) {
    append_quoted(out_, name);
  } else {
    text_.get_ref<Value::string_t&>().assign(name);
    impl_->serializer.dump(text_, false, false, 0);
  }
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

Writer& Writer::scalar(const Value& v) {
  separate();
  impl_->serializer.dump(v, false, false, 0);
  return *this;
}

Writer& Writer::null() {
  separate();
  out_.append("null");
  return *this;
}

Writer& Writer::value(std::string_view text) {
  if (verbatim(text)) {
    separate();
    append_quoted(out_, text);
    return *this;
  }
  text_.get_ref<Value::string_t&>().assign(text);
  return scalar(text_);
}

Writer& Writer::value(bool flag) {
  separate();
  out_.append(flag ? "true" : "false");
  return *this;
}

Writer& Writer::value(double number) {
  number_ = number;
  return scalar(number_);
}

Writer& Writer::integer(std::int64_t number) {
  separate();
  append_integer(out_, number);
  return *this;
}

Writer& Writer::integer(std::uint64_t number) {
  separate();
  append_integer(out_, number);
  return *this;
}

Writer& Writer::value(const Value& tree) { return scalar(tree); }

}  // namespace ostrel::json
