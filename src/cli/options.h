#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvt::cli {

// Exit statuses shared by every command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // bad input, or a file that could not be read or written
constexpr int kExitUsage = 2;    // the command line itself is wrong
// A run stopped by a signal exits with 128 + the signal number, as shells report it.
constexpr int kExitSignalBase = 128;

struct OptionDef {
    std::string longName;   // without the leading "--"
    char shortName = '\0';  // '\0' when the option has no one-letter form
    bool takesValue = false;
};

// The command line of one command, after its options have been taken out.
class ParsedArgs {
public:
    bool has(const std::string& longName) const { return values_.count(longName) != 0; }
    // The option's value (its last when given more than once), or fallback when it was not
    // given.
    std::string value(const std::string& longName, const std::string& fallback = {}) const;
    // Every value the option was given, in order.
    std::vector<std::string> values(const std::string& longName) const;
    const std::vector<std::string>& positional() const { return positional_; }

private:
    friend ParsedArgs parseArgs(const std::vector<std::string>&, const std::vector<OptionDef>&);
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
};

// Accepts "--name", "--name=value", "--name value", "-x", "-x value", "-xvalue" and grouped
// one-letter flags ("-fq"); "--" ends the options and a lone "-" is an argument. An option given
// twice keeps both values; value() gives the last. Throws qvt::Error of Kind::Usage (a mistake on
// the command line, reported with a hint to --help and exit status 2) for unknown options and
// missing values.
ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs);

// Decimal digits only, of any length, read without overflow: their value, or limit + 1 for any
// value above `limit` (which must stay below 10^18); nullopt for anything else (nothing, a sign,
// a point, a blank).
std::optional<uint64_t> parseCount(const std::string& text, uint64_t limit);

// Parses a song number: decimal digits only, 1 to 255 (no archive holds more). Throws qvt::Error
// (NotASongNumber, SongNumberOutOfRange).
int parseSongNumber(const std::string& text);

// For commands taking `ARCHIVE N` or `ARCHIVE --all`: the song number, or 0 for --all. Throws
// qvt::Error (SongAndAll, SongOrAll, NotASongNumber).
int songNumberOrAll(const ParsedArgs& args);

}  // namespace qvt::cli
