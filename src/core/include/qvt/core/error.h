#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvt {

// Adding an error code:
//   1. one line in error_list.h: its name, its kind, its English text and the facts that fill
//      the text's marks (the list's head says how);
//   2. the text's Japanese in po/ja.po, under the English text as msgid (the test
//      qvt_messages_all_translated fails until it is there);
//   3. only if the window must word it otherwise than qvt's Japanese does: an entry in the
//      window's own wordings (src/app/error_text.cpp), and the same in the test that keeps the
//      two front ends alike (tests/cli/test_words.cpp).
// Throw it with the facts its text names. Nothing else lists the codes.

// What fills the "%s" marks of an error's text, in the list's order (see error_list.h).
enum class ErrorFact : uint8_t {
    Path,
    Song,
    Track,
    Value,
    Limit,
    Byte,
    Name,
    Items,
    Cause,
    CauseOrName,
    Told,  // fills no mark: the cause's words, else the name, stand instead of the text
};

// The one exception type of the program's libraries. It says what happened as data: a code and
// the facts that go with it. Each front end turns it into words of its own language; what()
// gives the code's name only, for logs and test failures.
//
// Thrown as `throw Error(Error::Code::X).path(p).offset(n);`: each setter returns the error.
class Error : public std::exception {
public:
    enum class Code {
#define QVT_ERROR(code, ...) code,
#define QVT_ERROR_N(code, ...) code,
#include "qvt/core/error_list.h"
#undef QVT_ERROR
#undef QVT_ERROR_N
    };
    // What sort of failure the code is, for callers that only need to know that.
    enum class Kind {
        Open,     // a file could not be opened, created or used as asked
        Format,   // the data is not what it claims to be
        Io,       // a read or write failed or came back short
        State,    // the command does not fit the program's state
        Device,   // the synthesizer or the sequencer device failed
        Usage,    // the command line is wrong
        Invalid,  // a caller asked for something that cannot be done
    };

    explicit Error(Code code) : code_(code) {}

    Code code() const noexcept {
        return code_;
    }
    Kind kind() const noexcept;
    const char* what() const noexcept override;

    Error& path(std::string value) {
        return set(path_, std::move(value));
    }
    Error& song(int value) {
        return set(song_, value);
    }
    Error& track(int value) {
        return set(track_, value);
    }
    Error& offset(uint64_t value) {
        return set(offset_, value);
    }
    Error& systemError(int value) {
        return set(errno_, value);
    }
    Error& value(uint64_t v) {
        return set(value_, v);
    }
    Error& limit(uint64_t v) {
        return set(limit_, v);
    }
    Error& byte(uint8_t v) {
        return set(byte_, v);
    }
    Error& name(std::string v) {
        return set(name_, std::move(v));
    }
    Error& items(std::vector<std::string> v) {
        return set(items_, std::move(v));
    }
    Error& cause(const Error& v) {
        return set(cause_, std::make_shared<const Error>(v));
    }

    const std::string& path() const noexcept {
        return path_;
    }
    int song() const noexcept {
        return song_;
    }  // 1-based; 0 when not known
    int track() const noexcept {
        return track_;
    }  // 1-based; 0 when not known
    std::optional<uint64_t> offset() const noexcept {
        return offset_;
    }
    int systemError() const noexcept {
        return errno_;
    }  // errno; 0 when none
    uint64_t value() const noexcept {
        return value_;
    }
    uint64_t limit() const noexcept {
        return limit_;
    }
    uint8_t byte() const noexcept {
        return byte_;
    }
    const std::string& name() const noexcept {
        return name_;
    }
    const std::vector<std::string>& items() const noexcept {
        return items_;
    }
    const Error* cause() const noexcept {
        return cause_.get();
    }

    // The same code with the same facts (causes compared alike).
    friend bool operator==(const Error& a, const Error& b);
    friend bool operator!=(const Error& a, const Error& b) {
        return !(a == b);
    }

private:
    template <class T, class V>
    Error& set(T& field, V&& value) {
        field = std::forward<V>(value);
        return *this;
    }

    Code code_;
    std::string path_;
    int song_ = 0;
    int track_ = 0;
    std::optional<uint64_t> offset_;
    int errno_ = 0;
    uint64_t value_ = 0;
    uint64_t limit_ = 0;
    uint8_t byte_ = 0;
    std::string name_;
    std::vector<std::string> items_;
    std::shared_ptr<const Error> cause_;
};

// What the list says of one code.
struct ErrorCodeInfo {
    Error::Code code;
    Error::Kind kind;
    const char* name;    // "CannotOpen"
    const char* text;    // in English: the msgid of its translations
    const char* plural;  // in English, for a value() other than 1; nullptr for one form only
    std::array<ErrorFact, 3> facts;
    uint8_t factCount;

    const ErrorFact* begin() const { return facts.data(); }
    const ErrorFact* end() const { return facts.data() + factCount; }
    // Whether the text names this fact.
    bool names(ErrorFact fact) const;
};

// The list's entry for a code.
const ErrorCodeInfo& errorCodeInfo(Error::Code code);
// Every code of the list, in its order.
const std::vector<ErrorCodeInfo>& allErrorCodes();

}  // namespace qvt
