#pragma once
// Errors are values: an Error is a message text, empty meaning "no error".
// Result<T> carries a value beside an error, because some operations hand back
// data together with the error that describes what is wrong with it.
#include <string>
#include <utility>

namespace gripperd {

class [[nodiscard]] Error {
public:
    Error() = default;
    explicit Error(std::string text) : text_(std::move(text)) {}

    bool failed() const { return !text_.empty(); }
    explicit operator bool() const { return failed(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The text of errno `err` as the C library words it ("Connection refused").
std::string errnoText(int err);
Error errnoError(int err);

template <class T>
struct [[nodiscard]] Result {
    T value{};
    Error error;

    bool ok() const { return !error.failed(); }
};

template <class T>
Result<T> fail(std::string text) {
    return Result<T>{T{}, Error(std::move(text))};
}

}  // namespace gripperd
