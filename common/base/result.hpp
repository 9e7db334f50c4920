#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zilt {

// A value or an error, for boundaries between modules where exceptions must not cross.
template <typename T, typename E>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const E& error() const { return std::get<1>(v_); }

  private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> i, V&& v) : v_(i, std::forward<V>(v)) {}
    std::variant<T, E> v_;
};

// Success or an error, without a value.
template <typename E>
class [[nodiscard]] Status {
  public:
    Status() = default;
    static Status failure(E error) { return Status(std::move(error)); }
    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const { return *error_; }

  private:
    explicit Status(E e) : error_(std::move(e)) {}
    std::optional<E> error_;
};

// A platform facility's plain failure text.
using TextStatus = Status<std::string>;
template <typename T>
using TextResult = Result<T, std::string>;

}  // namespace zilt
