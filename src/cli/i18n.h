#pragma once

#include <string>

namespace qvt::cli {

// Sets the program's locale from the environment and finds its message catalogue: the one in
// the build tree when this executable runs from there, the installed one beside it otherwise.
void initLocale();

// The message in the user's language (its msgid is English).
const char* tr(const char* msgid) __attribute__((format_arg(1)));
// The same, for a message whose English form depends on `count`.
const char* trn(const char* singular, const char* plural, unsigned long count)
    __attribute__((format_arg(1))) __attribute__((format_arg(2)));

// Marks a text for the catalogue where it is defined; tr() translates it where it is shown.
constexpr const char* N_(const char* msgid) {
    return msgid;
}

// printf() into a string; positional arguments ("%2$s") let a translation reorder them.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qvt::cli
