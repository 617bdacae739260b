#include "qvt/core/error.h"

namespace qvt {

namespace {

// The list names facts bare.
constexpr ErrorFact Path = ErrorFact::Path;
constexpr ErrorFact Song = ErrorFact::Song;
constexpr ErrorFact Track = ErrorFact::Track;
constexpr ErrorFact Value = ErrorFact::Value;
constexpr ErrorFact Limit = ErrorFact::Limit;
constexpr ErrorFact Byte = ErrorFact::Byte;
constexpr ErrorFact Name = ErrorFact::Name;
constexpr ErrorFact Items = ErrorFact::Items;
constexpr ErrorFact Cause = ErrorFact::Cause;
constexpr ErrorFact CauseOrName = ErrorFact::CauseOrName;
constexpr ErrorFact Told = ErrorFact::Told;

// what() gives "qvt::Error::" and the code's name; the entry's name is its tail.
constexpr size_t kWhatPrefix = sizeof "qvt::Error::" - 1;

template <class... Facts>
ErrorCodeInfo entry(Error::Code code, Error::Kind kind, const char* what, const char* text,
                    const char* plural, Facts... facts) {
    static_assert(sizeof...(facts) <= 3, "a text names at most three facts");
    return {code, kind, what + kWhatPrefix, text, plural, {facts...}, uint8_t(sizeof...(facts))};
}

const std::vector<ErrorCodeInfo>& table() {
#define QVT_ERROR(code, kind, text, ...) \
    entry(Error::Code::code, Error::Kind::kind, "qvt::Error::" #code, text, nullptr, ##__VA_ARGS__),
#define QVT_ERROR_N(code, kind, one, many, ...) \
    entry(Error::Code::code, Error::Kind::kind, "qvt::Error::" #code, one, many, ##__VA_ARGS__),
    static const std::vector<ErrorCodeInfo> codes = {
#include "qvt/core/error_list.h"
    };
#undef QVT_ERROR
#undef QVT_ERROR_N
    return codes;
}

// The table's entries stand in the enum's order: the code is the index.
const ErrorCodeInfo& info(Error::Code code) {
    return table()[size_t(code)];
}

}  // namespace

bool ErrorCodeInfo::names(ErrorFact fact) const {
    for (ErrorFact f : *this)
        if (f == fact) return true;
    return false;
}

const ErrorCodeInfo& errorCodeInfo(Error::Code code) {
    return info(code);
}

const std::vector<ErrorCodeInfo>& allErrorCodes() {
    return table();
}

Error::Kind Error::kind() const noexcept {
    return info(code_).kind;
}

const char* Error::what() const noexcept {
    return info(code_).name - kWhatPrefix;
}

bool operator==(const Error& a, const Error& b) {
    if (a.code_ != b.code_ || a.path_ != b.path_ || a.song_ != b.song_ || a.track_ != b.track_ ||
        a.offset_ != b.offset_ || a.errno_ != b.errno_ || a.value_ != b.value_ ||
        a.limit_ != b.limit_ || a.byte_ != b.byte_ || a.name_ != b.name_ || a.items_ != b.items_)
        return false;
    if (!a.cause_ || !b.cause_) return !a.cause_ && !b.cause_;
    return *a.cause_ == *b.cause_;
}

}  // namespace qvt
