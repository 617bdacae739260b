#include "options.h"

#include <algorithm>

#include "qvt/core/error.h"
#include "qvt/core/song_archive.h"

namespace qvt::cli {

namespace {

const OptionDef* findLong(const std::vector<OptionDef>& defs, const std::string& name) {
    for (const OptionDef& s : defs)
        if (s.longName == name) return &s;
    return nullptr;
}

const OptionDef* findShort(const std::vector<OptionDef>& defs, char name) {
    for (const OptionDef& s : defs)
        if (s.shortName != '\0' && s.shortName == name) return &s;
    return nullptr;
}

}  // namespace

std::string ParsedArgs::value(const std::string& longName, const std::string& fallback) const {
    auto it = values_.find(longName);
    return it == values_.end() ? fallback : it->second.back();
}

std::vector<std::string> ParsedArgs::values(const std::string& longName) const {
    auto it = values_.find(longName);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs) {
    ParsedArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.positional_.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg[1] == '-') {
            const size_t eq = arg.find('=');
            const std::string name =
                arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionDef* def = findLong(defs, name);
            if (!def) throw Error(Error::Code::UnknownOption).name("--" + name);
            if (!def->takesValue) {
                if (eq != std::string::npos)
                    throw Error(Error::Code::OptionTakesNoValue).name("--" + name);
                parsed.values_[name].push_back(std::string());
            } else if (eq != std::string::npos) {
                parsed.values_[name].push_back(arg.substr(eq + 1));
            } else {
                if (i + 1 >= args.size())
                    throw Error(Error::Code::OptionNeedsValue).name("--" + name);
                parsed.values_[name].push_back(args[++i]);
            }
        } else {
            for (size_t k = 1; k < arg.size(); ++k) {
                const OptionDef* def = findShort(defs, arg[k]);
                if (!def) throw Error(Error::Code::UnknownOption).name(std::string("-") + arg[k]);
                if (!def->takesValue) {
                    parsed.values_[def->longName].push_back(std::string());
                    continue;
                }
                if (k + 1 < arg.size()) {
                    parsed.values_[def->longName].push_back(arg.substr(k + 1));
                } else {
                    if (i + 1 >= args.size())
                        throw Error(Error::Code::OptionNeedsValue).name(std::string("-") + arg[k]);
                    parsed.values_[def->longName].push_back(args[++i]);
                }
                break;
            }
        }
    }
    return parsed;
}

std::optional<uint64_t> parseCount(const std::string& text, uint64_t limit) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Once past the limit, it stays there: no digit can overflow it.
        if (value <= limit) value = std::min(limit + 1, value * 10 + uint64_t(c - '0'));
    }
    return value;
}

int parseSongNumber(const std::string& text) {
    const std::optional<uint64_t> number = parseCount(text, uint64_t(kMaxSongs));
    if (!number || *number < 1) throw Error(Error::Code::NotASongNumber).name(text);
    if (*number > uint64_t(kMaxSongs))
        throw Error(Error::Code::SongNumberOutOfRange).name(text).limit(uint64_t(kMaxSongs));
    return int(*number);
}

int songNumberOrAll(const ParsedArgs& args) {
    const std::vector<std::string>& pos = args.positional();
    const bool all = args.has("all");
    if (all && pos.size() != 1) throw Error(Error::Code::SongAndAll);
    if (!all && pos.size() != 2) throw Error(Error::Code::SongOrAll);
    return all ? 0 : parseSongNumber(pos[1]);
}

}  // namespace qvt::cli
