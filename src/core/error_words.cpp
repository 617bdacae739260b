#include "qvt/core/error_words.h"

#include <cstring>

namespace qvt {

namespace {

// Marks a text for the catalogue where it is given to translate().
constexpr const char* N_(const char* english) {
    return english;
}

std::string num(uint64_t value) {
    return std::to_string(value);
}

std::string fact(ErrorFact f, const Error& e, const ErrorLanguage& language) {
    switch (f) {
        case ErrorFact::Path:
            return e.path();
        case ErrorFact::Song:
            return num(uint64_t(e.song()));
        case ErrorFact::Track:
            return num(uint64_t(e.track()));
        case ErrorFact::Value:
            return num(e.value());
        case ErrorFact::Limit:
            return num(e.limit());
        case ErrorFact::Byte:
            return hexByte(e.byte());
        case ErrorFact::Name:
            return e.name();
        case ErrorFact::Items: {
            // Each item; the one that said why it failed followed by its reason.
            std::vector<std::string> items = e.items();
            for (std::string& item : items)
                if (e.cause() && item == e.name()) item += ": " + language.nested(*e.cause());
            return joined(items);
        }
        case ErrorFact::Cause:
            return e.cause() ? language.nested(*e.cause()) : std::string();
        case ErrorFact::CauseOrName:
            return e.cause() ? language.nested(*e.cause()) : e.name();
        case ErrorFact::Told:
            break;
    }
    return {};
}

std::string filled(const Error& e, const char* text, const ErrorFact* begin, const ErrorFact* end,
                   const ErrorLanguage& language) {
    std::vector<std::string> args;
    for (const ErrorFact* f = begin; f != end; ++f) {
        if (*f == ErrorFact::Told) {
            if (e.cause()) return language.nested(*e.cause());
            if (!e.name().empty()) return e.name();
            continue;
        }
        args.push_back(fact(*f, e, language));
    }
    std::string message = fillMarks(text, args) + systemReason(e.systemError());
    if (e.offset())
        message += fillMarks(language.translate(N_(" (at byte %s)")), {num(*e.offset())});
    return message;
}

}  // namespace

std::string wordError(const Error& error, const ErrorLanguage& language) {
    const ErrorCodeInfo& info = errorCodeInfo(error.code());
    const char* text = info.plural ? language.translate(info.text, info.plural, error.value())
                                   : language.translate(info.text);
    return filled(error, text, info.begin(), info.end(), language);
}

std::string wordError(const Error& error, const char* text, const std::vector<ErrorFact>& facts,
                      const ErrorLanguage& language) {
    return filled(error, text, facts.data(), facts.data() + facts.size(), language);
}

std::string fillMarks(const std::string& pattern, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        if (pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // "%s", or "%N$s" for the Nth.
        size_t j = i + 1;
        size_t index = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9')
            index = index * 10 + size_t(pattern[j++] - '0');
        const bool positional = j > i + 1 && j < pattern.size() && pattern[j] == '$' && index > 0;
        if (positional)
            ++j;
        else
            j = i + 1;
        if (j < pattern.size() && pattern[j] == 's') {
            const size_t arg = positional ? index - 1 : next++;
            if (arg < args.size()) out += args[arg];
            i = j;
            continue;
        }
        out += pattern[i];  // not a mark: as written
    }
    return out;
}

std::string hexByte(uint8_t b) {
    const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

std::string systemReason(int errnoValue) {
    return errnoValue != 0 ? std::string(": ") + std::strerror(errnoValue) : std::string();
}

}  // namespace qvt
