#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvt/core/error.h"

namespace qvt {

// The words of errors, shared by the two front ends: each error's text from the list
// (error_list.h) in the front end's language, with the error's facts in its marks. The
// libraries never call this; they throw the facts, and a front end words them.

// How a front end speaks.
class ErrorLanguage {
public:
    virtual ~ErrorLanguage() = default;
    // The translation of an English text (a catalogue's msgid), or the English when there is
    // none.
    virtual const char* translate(const char* english) const = 0;
    // The same for a text whose English depends on a count.
    virtual const char* translate(const char* one, const char* many, unsigned long count) const = 0;
    // A nested error (a cause) as the front end words it.
    virtual std::string nested(const Error& cause) const = 0;
};

// The error's text from the list, translated, its marks filled with its facts; then ": " and the
// system's reason when it has an errno, and " (at byte N)" translated when it has an offset.
std::string wordError(const Error& error, const ErrorLanguage& language);

// The same with a text of the front end's own instead of the list's, its marks filled with the
// facts given, in order.
std::string wordError(const Error& error, const char* text, const std::vector<ErrorFact>& facts,
                      const ErrorLanguage& language);

// The pattern with each "%s" replaced by the next of `args` and each "%N$s" by the Nth (as
// printf does, so that a translation may reorder them); "%%" is "%".
std::string fillMarks(const std::string& pattern, const std::vector<std::string>& args);

// "0x3C".
std::string hexByte(uint8_t b);
// "a, b, c".
std::string joined(const std::vector<std::string>& items);
// ": " and the system's words for errno, in the program's locale; empty for 0.
std::string systemReason(int errnoValue);

}  // namespace qvt
