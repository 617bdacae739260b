#pragma once

#include <stdexcept>
#include <string>

namespace qvt {

// The one exception type of the core library. The message is meant for the user as it stands.
class Error : public std::runtime_error {
public:
    enum class Kind {
        Open,    // a file could not be opened
        Format,  // the data is not what it claims to be
        Io,      // a read or write failed or came back short
    };
    Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace qvt
