#pragma once
// Shared types of every program: dynamic-array aliases, the version record and the
// exception hierarchy. Everything else builds on these names.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace pellion {

// Days since 1899-12-30, local time; the fraction is the time of day.
using TDateTime = double;

// The platform's 24-bit colour value 0x00BBGGRR (red in the low byte).
using TColor = std::uint32_t;

using TBoolArray = std::vector<bool>;
using TBytesArray = std::vector<std::uint8_t>;
using TIntArray = std::vector<std::int32_t>;
using TInt64Array = std::vector<std::int64_t>;
using TStringArray = std::vector<std::string>;
using TDoubleArray = std::vector<double>;
using TColorArray = std::vector<TColor>;
using TDoubleMatrix = std::vector<TDoubleArray>;
using TIntMatrix = std::vector<TIntArray>;

struct TAcqSection {
    std::int32_t Start = 0;
    std::int32_t Length = 0;
};
using TAcqSections = std::vector<TAcqSection>;

// Minor and Major share one 32-bit word, Minor in the low half.
struct TFileVersion {
    bool Exists = false;
    std::uint16_t Minor = 0;
    std::uint16_t Major = 0;

    std::uint32_t MinorMajor() const { return std::uint32_t(Minor) | (std::uint32_t(Major) << 16); }
    void SetMinorMajor(std::uint32_t Value) {
        Minor = std::uint16_t(Value & 0xFFFF);
        Major = std::uint16_t(Value >> 16);
    }
};

// Root of every exception of the system; Message() is the user-visible English text.
class Exception : public std::exception {
public:
    explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
    const std::string& Message() const { return FMessage; }
    void SetMessage(std::string Msg) { FMessage = std::move(Msg); }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

class EStrToFloatError : public Exception {
public:
    using Exception::Exception;
};

class EFittingError : public Exception {
public:
    using Exception::Exception;
};

// Checked indexing and integer conversions that leave their range.
class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
    using Exception::Exception;
};

// A list's index check: ERangeError unless 0 <= Index < Count.
inline void CheckListIndex(std::int32_t Index, std::size_t Count) {
    if (Index < 0 || std::size_t(Index) >= Count)
        throw ERangeError();
}

// Integer arithmetic that would leave its type, where Delphi's overflow check raises.
class EIntOverflow : public Exception {
public:
    EIntOverflow() : Exception("Integer overflow") {}
    using Exception::Exception;
};

// A text that does not convert to the number, date or duration it should hold.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Invalid floating-point operations that Delphi raises and C++ would let pass as NaN.
class EInvalidOp : public Exception {
public:
    EInvalidOp() : Exception("Invalid floating point operation") {}
    using Exception::Exception;
};

class EZeroDivide : public Exception {
public:
    EZeroDivide() : Exception("Floating point division by zero") {}
    using Exception::Exception;
};

// A failed call into the operating system; ErrorCode is the errno value.
class EOSError : public Exception {
public:
    EOSError(std::string Msg, int ErrorCode) : Exception(std::move(Msg)), FErrorCode(ErrorCode) {}
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// Sorted string lists that refuse duplicates, and their checked indexing.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// Assertions stay on in release builds.
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

inline void Assert(bool Condition, const std::string& Text) {
    if (!Condition)
        throw EAssertionFailed(Text);
}
// A literal text becomes a string only when the assertion fails: checks on hot paths (a fit's
// every call) pay no allocation.
inline void Assert(bool Condition, const char* Text) {
    if (!Condition) [[unlikely]]
        throw EAssertionFailed(Text);
}

// Raises EOSError for the current errno, with Context in front of the system's text.
[[noreturn]] void RaiseLastOSError(const std::string& Context = std::string());

} // namespace pellion
