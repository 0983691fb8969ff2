/*
 * Tests Error and the Result failure helper. Each named constructor answers exactly one kind
 * predicate and keeps its text, carrying an exception code or errno value where one is given. A
 * default Error, or one built from empty text, is no failure.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using gripperd::Error;

TEST(Error, EachNamedErrorAnswersItsOwnPredicateOnlyAndKeepsItsText) {
    // `none` marks errors that answer no predicate, such as system-call errors and errors built
    // from text alone.
    enum Predicate { timeout, endOfStream, modbusException, lockNotHad, none };
    const struct {
        const char* name;
        Error error;
        Predicate is;
        uint8_t exceptionCode;
        int errnoValue;
        std::string text;
    } cases[] = {
        {"timeout", Error::timeout("i/o timeout"), timeout, 0, 0, "i/o timeout"},
        {"end of stream", Error::endOfStream("EOF"), endOfStream, 0, 0, "EOF"},
        {"exception reply", Error::modbusException(2, "modbus: exception '2' (illegal data address), function '131'"),
         modbusException, 2, 0, "modbus: exception '2' (illegal data address), function '131'"},
        {"lock wait ran out", Error::lockNotHad("iolDataStorage: lock not acquired in time"), lockNotHad, 0, 0,
         "iolDataStorage: lock not acquired in time"},
        {"system call", Error::io(ECONNRESET, "Connection reset by peer"), none, 0, ECONNRESET,
         "Connection reset by peer"},
        {"errno helper", gripperd::errnoError(EPIPE), none, 0, EPIPE, gripperd::errnoText(EPIPE)},
        // Text alone: what a code path that reads "EOF" or "i/o timeout" in the
        // text would take for the real thing.
        {"text that reads like a time-out", Error("i/o timeout"), none, 0, 0, "i/o timeout"},
        {"text that reads like an end", Error("EOF"), none, 0, 0, "EOF"},
    };
    // All four predicates are checked for every case, so a constructor that set two kinds at once
    // would fail here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.error.failed());
        // The bool conversion must agree with failed() for every kind.
        EXPECT_TRUE(static_cast<bool>(c.error));
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.isTimeout(), c.is == timeout);
        EXPECT_EQ(c.error.isEndOfStream(), c.is == endOfStream);
        EXPECT_EQ(c.error.isModbusException(), c.is == modbusException);
        EXPECT_EQ(c.error.isLockNotHad(), c.is == lockNotHad);
        EXPECT_EQ(c.error.modbusExceptionCode(), c.exceptionCode);
        EXPECT_EQ(c.error.errnoValue(), c.errnoValue);
    }
}

TEST(Error, NoErrorIsNeitherFailedNorOfAnyKind) {
    // Empty text counts as no error, just like the default constructor.
    for (const Error& e : {Error(), Error(std::string())}) {
        EXPECT_FALSE(e.failed());
        EXPECT_EQ(e.kind(), Error::Kind::none);
        EXPECT_EQ(e.text(), "");
    }
}

TEST(Error, FailCarriesTheKindIntoTheResult) {
    const gripperd::Result<int> kinded = gripperd::fail<int>(Error::timeout("serial: timeout"));
    EXPECT_FALSE(kinded.ok());
    EXPECT_TRUE(kinded.error.isTimeout());
    EXPECT_EQ(kinded.error.text(), "serial: timeout");
    // A failed Result still holds a value-initialized value, which is zero for int.
    EXPECT_EQ(kinded.value, 0);

    // Given only text, fail makes an error of kind other, which answers none of the named
    // predicates.
    const gripperd::Result<int> plain = gripperd::fail<int>("modbus: response data is empty");
    EXPECT_FALSE(plain.ok());
    EXPECT_EQ(plain.error.kind(), Error::Kind::other);
    EXPECT_EQ(plain.error.text(), "modbus: response data is empty");
}

}  // namespace
