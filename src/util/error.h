#pragma once
// Errors are values: an Error is a kind and a message text; no kind means "no
// error". Code that must act on what went wrong (read on after a time-out, take
// the end of a stream as the end of a reply) tests the kind, never the text:
// the text is for people, it is sent and printed exactly as it was made, and
// wording it differently must not change what the daemon does.
// Result<T> carries a value beside an error, because some operations hand back
// data together with the error that describes what is wrong with it.
#include <cstdint>
#include <string>
#include <utility>

namespace gripperd {

class [[nodiscard]] Error {
public:
    enum class Kind {
        none,
        other,            // made from a text alone: nobody acts on it beyond passing it on
        timeout,          // nothing came within the time limit
        endOfStream,      // the peer closed its end
        modbusException,  // an exception reply; code() is its exception code
        io,               // a system call failed; code() is errno
        lockNotHad,       // a timed lock wait ran out
    };

    Error() = default;
    // An error of kind `other`; an empty text is no error.
    explicit Error(std::string text) : text_(std::move(text)) {
        if (!text_.empty()) kind_ = Kind::other;
    }

    static Error timeout(std::string text) { return Error(Kind::timeout, 0, std::move(text)); }
    static Error endOfStream(std::string text) { return Error(Kind::endOfStream, 0, std::move(text)); }
    static Error modbusException(uint8_t exceptionCode, std::string text) {
        return Error(Kind::modbusException, exceptionCode, std::move(text));
    }
    static Error io(int err, std::string text) { return Error(Kind::io, err, std::move(text)); }
    static Error lockNotHad(std::string text) { return Error(Kind::lockNotHad, 0, std::move(text)); }

    bool failed() const { return kind_ != Kind::none; }
    explicit operator bool() const { return failed(); }
    const std::string& text() const { return text_; }
    Kind kind() const { return kind_; }

    bool isTimeout() const { return kind_ == Kind::timeout; }
    bool isEndOfStream() const { return kind_ == Kind::endOfStream; }
    bool isModbusException() const { return kind_ == Kind::modbusException; }
    bool isLockNotHad() const { return kind_ == Kind::lockNotHad; }
    // The exception code of a Modbus exception reply, 0 for every other kind.
    uint8_t modbusExceptionCode() const { return isModbusException() ? static_cast<uint8_t>(code_) : 0; }
    // errno of a failed system call, 0 for every other kind.
    int errnoValue() const { return kind_ == Kind::io ? code_ : 0; }

private:
    Error(Kind kind, int code, std::string text) : kind_(kind), code_(code), text_(std::move(text)) {}

    Kind kind_ = Kind::none;
    int code_ = 0;
    std::string text_;
};

// The text of errno `err` as the C library words it ("Connection refused").
std::string errnoText(int err);
// An error of kind io carrying `err`, worded as errnoText(err).
Error errnoError(int err);

template <class T>
struct [[nodiscard]] Result {
    T value{};
    Error error;

    bool ok() const { return !error.failed(); }
};

template <class T>
Result<T> fail(Error error) {
    return Result<T>{T{}, std::move(error)};
}

template <class T>
Result<T> fail(std::string text) {
    return fail<T>(Error(std::move(text)));
}

}  // namespace gripperd
