#include "ostrel/base/json_writer.hpp"

namespace ostrel::json {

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

Writer& Writer::begin_object() {
  separate();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}

Writer& Writer::end_object() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view name) {
  separate();
  text_.get_ref<Value::string_t&>().assign(name);
  impl_->serializer.dump(text_, false, false, 0);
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
  number_ = number;
  return scalar(number_);
}

Writer& Writer::integer(std::uint64_t number) {
  number_ = number;
  return scalar(number_);
}

Writer& Writer::value(const Value& tree) { return scalar(tree); }

}  // namespace ostrel::json
