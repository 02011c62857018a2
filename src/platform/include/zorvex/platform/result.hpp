#pragma once
// A value or one error text. Failures cross library boundaries as values, never as exceptions.

#include <string>
#include <utility>
#include <variant>

namespace zorvex {

struct Error {
    std::string text;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Precondition: ok().
    const T& value() const& { return std::get<0>(v_); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }

    // Precondition: !ok().
    const std::string& error() const { return std::get<1>(v_).text; }

  private:
    std::variant<T, Error> v_;
};

// Success without a value, or one error text.
using Status = Result<std::monostate>;
inline Status success() {
    return Status(std::monostate{});
}

}  // namespace zorvex
