#include "qvt/core/message_catalogue.h"

#include <cstring>

namespace qvt {

namespace {

constexpr uint32_t kMagic = 0x950412de;

}  // namespace

MessageCatalogue::MessageCatalogue(const uint8_t* data, size_t size) {
    if (size < 20) return;
    uint32_t magic = 0;
    std::memcpy(&magic, data, 4);
    const bool swapped = magic == __builtin_bswap32(kMagic);
    if (magic != kMagic && !swapped) return;
    const auto word = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, data + at, 4);
        return swapped ? __builtin_bswap32(v) : v;
    };
    const uint64_t count = word(8);
    const uint64_t originals = word(12);
    const uint64_t translations = word(16);
    if (originals + count * 8 > size || translations + count * 8 > size) return;
    // Each table entry is a length and an offset; the string ends with a NUL not counted.
    const auto text = [&](uint64_t entry, std::string& out) {
        const uint64_t length = word(size_t(entry));
        const uint64_t at = word(size_t(entry) + 4);
        if (at + length >= size) return false;
        out.assign(reinterpret_cast<const char*>(data + at), size_t(length));
        return true;
    };
    for (uint64_t i = 0; i < count; ++i) {
        std::string msgid, msgstr;
        if (!text(originals + i * 8, msgid) || !text(translations + i * 8, msgstr)) continue;
        if (msgid.empty()) continue;  // the catalogue's header
        translations_.emplace(std::move(msgid), std::move(msgstr));
    }
}

const char* MessageCatalogue::find(const char* msgid) const {
    const auto found = translations_.find(msgid);
    return found == translations_.end() ? nullptr : found->second.c_str();
}

const char* MessageCatalogue::find(const char* one, const char* many, unsigned long count) const {
    std::string key = one;
    key += '\0';
    key += many;
    const auto found = translations_.find(key);
    if (found == translations_.end()) return nullptr;
    const std::string& forms = found->second;
    const size_t second = forms.find('\0');
    if (second == std::string::npos || count == 1) return forms.c_str();
    return forms.c_str() + second + 1;
}

}  // namespace qvt
