#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace qvt {

// A compiled message catalogue (a GNU .mo file, as msgfmt writes it) held in memory: the
// translations of English texts, for a program that speaks one language whatever the locale.
class MessageCatalogue {
public:
    // Reads the catalogue's bytes; bytes that are not a catalogue give an empty one.
    MessageCatalogue(const uint8_t* data, size_t size);

    // The translation of msgid, or nullptr when the catalogue has none.
    const char* find(const char* msgid) const;
    // The translation of a text with a plural form, chosen by count: the catalogue's only form
    // (as in Japanese), else its first for 1 and its second for any other count. nullptr when
    // the catalogue has none.
    const char* find(const char* one, const char* many, unsigned long count) const;
    size_t size() const { return translations_.size(); }

private:
    // msgid (with "\0" and msgid_plural for plural texts) to msgstr (the forms, "\0"-separated).
    std::unordered_map<std::string, std::string> translations_;
};

}  // namespace qvt
