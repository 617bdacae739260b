// verres_gen: turns a readable version description (resources/version/*.ver) into the binary
// VS_VERSIONINFO block that the version reader expects, laid out as Windows resource compilers
// write it: UTF-16LE texts, every key, value and child aligned to 32 bits, wValueLength in
// characters (with the terminator) for strings and in bytes for binary values, and each node's
// wLength covering its children but not the padding after the last one.
//
// Usage: verres_gen <input.ver> <output.bin>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class InputError : public std::runtime_error {
public:
    InputError(int line, const std::string& message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message) {}
};

// Decodes UTF-8 strictly (no overlongs, no surrogates) and encodes UTF-16.
bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
    out.clear();
    size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        uint32_t cp = 0;
        size_t extra = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            extra = 1;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            extra = 2;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            extra = 3;
        } else {
            return false;
        }
        if (i + extra >= in.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(in[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return true;
}

struct Node {
    std::u16string key;
    std::vector<uint8_t> value;
    uint16_t valueLength = 0;  // as written into wValueLength
    uint16_t type = 0;         // 1 text, 0 binary
    std::vector<Node> children;
};

void PutWord(std::vector<uint8_t>& out, size_t at, uint16_t word) {
    out[at] = static_cast<uint8_t>(word & 0xFF);
    out[at + 1] = static_cast<uint8_t>(word >> 8);
}

void AppendWord(std::vector<uint8_t>& out, uint16_t word) {
    out.push_back(static_cast<uint8_t>(word & 0xFF));
    out.push_back(static_cast<uint8_t>(word >> 8));
}

void AppendDword(std::vector<uint8_t>& out, uint32_t dword) {
    AppendWord(out, static_cast<uint16_t>(dword & 0xFFFF));
    AppendWord(out, static_cast<uint16_t>(dword >> 16));
}

void Align4(std::vector<uint8_t>& out, size_t base) {
    while ((out.size() - base) % 4 != 0) out.push_back(0);
}

// Appends the node without padding after its end; the caller pads before the next sibling.
void Serialize(const Node& node, std::vector<uint8_t>& out) {
    const size_t base = out.size();
    AppendWord(out, 0);
    AppendWord(out, node.valueLength);
    AppendWord(out, node.type);
    for (char16_t c : node.key) AppendWord(out, static_cast<uint16_t>(c));
    AppendWord(out, 0);
    if (!node.value.empty()) {
        Align4(out, base);
        out.insert(out.end(), node.value.begin(), node.value.end());
    }
    for (const Node& child : node.children) {
        Align4(out, base);
        Serialize(child, out);
    }
    const size_t length = out.size() - base;
    if (length > 0xFFFF) throw std::runtime_error("version data exceeds 65535 bytes");
    PutWord(out, base, static_cast<uint16_t>(length));
}

Node TextNode(const std::u16string& key, const std::u16string& text) {
    Node node;
    node.key = key;
    node.type = 1;
    for (char16_t c : text) AppendWord(node.value, static_cast<uint16_t>(c));
    AppendWord(node.value, 0);
    node.valueLength = static_cast<uint16_t>(text.size() + 1);
    return node;
}

std::string Trim(const std::string& s) {
    const char* blanks = " \t\r";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

uint32_t ParseNumber(const std::string& text, uint32_t maximum, int line) {
    if (text.empty()) throw InputError(line, "number expected");
    int base = 10;
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    uint64_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) throw InputError(line, "not a number: \"" + text + "\"");
        value = value * base + digit;
        if (value > maximum) throw InputError(line, "number too large: \"" + text + "\"");
    }
    return static_cast<uint32_t>(value);
}

std::vector<std::string> SplitWords(const std::string& text, char separator) {
    std::vector<std::string> words;
    std::string word;
    std::istringstream stream(text);
    while (std::getline(stream, word, separator)) {
        if (separator != ' ' || !Trim(word).empty()) words.push_back(Trim(word));
    }
    return words;
}

// "a.b.c.d" into the high and low 32-bit words.
void ParseVersion(const std::string& text, int line, uint32_t& ms, uint32_t& ls) {
    const std::vector<std::string> parts = SplitWords(text, '.');
    if (parts.size() != 4) throw InputError(line, "version must be four numbers a.b.c.d");
    uint32_t n[4];
    for (int i = 0; i < 4; ++i) n[i] = ParseNumber(parts[i], 0xFFFF, line);
    ms = (n[0] << 16) | n[1];
    ls = (n[2] << 16) | n[3];
}

struct Description {
    uint32_t fixed[13] = {};
    bool haveFileVersion = false;
    bool haveProductVersion = false;
    std::vector<uint16_t> translation;  // language, code page, ...
    bool haveTranslation = false;
    std::vector<Node> tables;
};

enum Fixed {
    kSignature,
    kStrucVersion,
    kFileVersionMS,
    kFileVersionLS,
    kProductVersionMS,
    kProductVersionLS,
    kFileFlagsMask,
    kFileFlags,
    kFileOS,
    kFileType,
    kFileSubtype,
    kFileDateMS,
    kFileDateLS,
};

Description Parse(std::istream& in) {
    Description d;
    enum class Section { None, Fixed, Var, Strings } section = Section::None;
    std::vector<std::string> seenFixed;
    std::vector<std::string> seenTables;
    std::vector<std::u16string> seenKeys;
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        const std::string text = Trim(raw);
        if (text.empty() || text[0] == '#') continue;
        if (text.front() == '[') {
            if (text.back() != ']') throw InputError(line, "unterminated section header");
            const std::vector<std::string> words = SplitWords(text.substr(1, text.size() - 2), ' ');
            if (words.size() == 1 && words[0] == "Fixed") {
                section = Section::Fixed;
            } else if (words.size() == 1 && words[0] == "VarFileInfo") {
                section = Section::Var;
            } else if (words.size() == 2 && words[0] == "StringFileInfo") {
                const std::string& name = words[1];
                if (name.size() != 8) throw InputError(line, "string block name needs 8 digits");
                ParseNumber("0x" + name, 0xFFFFFFFF, line);
                for (const std::string& seen : seenTables) {
                    if (seen == name) throw InputError(line, "string block repeated: " + name);
                }
                seenTables.push_back(name);
                Node table;
                table.key = std::u16string(name.begin(), name.end());
                table.type = 1;
                d.tables.push_back(table);
                seenKeys.clear();
                section = Section::Strings;
            } else {
                throw InputError(line, "unknown section: " + text);
            }
            continue;
        }
        const size_t eq = text.find('=');
        if (eq == std::string::npos) throw InputError(line, "\"Key = Value\" expected");
        const std::string key = Trim(text.substr(0, eq));
        const std::string value = Trim(text.substr(eq + 1));
        if (key.empty()) throw InputError(line, "key missing");
        switch (section) {
            case Section::None:
                throw InputError(line, "value outside a section");
            case Section::Fixed: {
                for (const std::string& seen : seenFixed) {
                    if (seen == key) throw InputError(line, "key repeated: " + key);
                }
                seenFixed.push_back(key);
                uint32_t* f = d.fixed;
                if (key == "FileVersion") {
                    ParseVersion(value, line, f[kFileVersionMS], f[kFileVersionLS]);
                    d.haveFileVersion = true;
                } else if (key == "ProductVersion") {
                    ParseVersion(value, line, f[kProductVersionMS], f[kProductVersionLS]);
                    d.haveProductVersion = true;
                } else if (key == "FileFlagsMask") {
                    f[kFileFlagsMask] = ParseNumber(value, 0xFFFFFFFF, line);
                } else if (key == "FileFlags") {
                    f[kFileFlags] = ParseNumber(value, 0xFFFFFFFF, line);
                } else if (key == "FileOS") {
                    f[kFileOS] = ParseNumber(value, 0xFFFFFFFF, line);
                } else if (key == "FileType") {
                    f[kFileType] = ParseNumber(value, 0xFFFFFFFF, line);
                } else if (key == "FileSubtype") {
                    f[kFileSubtype] = ParseNumber(value, 0xFFFFFFFF, line);
                } else if (key == "FileDate") {
                    const std::vector<std::string> words = SplitWords(value, ' ');
                    if (words.size() != 1 && words.size() != 2) {
                        throw InputError(line, "FileDate is one number or two (high, low)");
                    }
                    f[kFileDateMS] =
                        words.size() == 2 ? ParseNumber(words[0], 0xFFFFFFFF, line) : 0;
                    f[kFileDateLS] = ParseNumber(words.back(), 0xFFFFFFFF, line);
                } else {
                    throw InputError(line, "unknown key in [Fixed]: " + key);
                }
                break;
            }
            case Section::Var: {
                if (key != "Translation") throw InputError(line, "unknown key in [VarFileInfo]");
                if (d.haveTranslation) throw InputError(line, "Translation repeated");
                const std::vector<std::string> words = SplitWords(value, ' ');
                if (words.empty() || words.size() % 2 != 0) {
                    throw InputError(line, "Translation needs pairs of language and code page");
                }
                for (const std::string& word : words) {
                    d.translation.push_back(static_cast<uint16_t>(ParseNumber(word, 0xFFFF, line)));
                }
                d.haveTranslation = true;
                break;
            }
            case Section::Strings: {
                std::u16string key16;
                std::u16string value16;
                if (!Utf8ToUtf16(key, key16) || !Utf8ToUtf16(value, value16)) {
                    throw InputError(line, "text is not valid UTF-8");
                }
                for (const std::u16string& seen : seenKeys) {
                    if (seen == key16) throw InputError(line, "key repeated: " + key);
                }
                seenKeys.push_back(key16);
                d.tables.back().children.push_back(TextNode(key16, value16));
                break;
            }
        }
    }
    if (!d.haveFileVersion) throw InputError(line, "[Fixed] FileVersion missing");
    if (!d.haveProductVersion) throw InputError(line, "[Fixed] ProductVersion missing");
    return d;
}

std::vector<uint8_t> Build(const Description& d) {
    Node root;
    root.key = u"VS_VERSION_INFO";
    uint32_t fixed[13];
    std::memcpy(fixed, d.fixed, sizeof fixed);
    fixed[kSignature] = 0xFEEF04BD;
    fixed[kStrucVersion] = 0x00010000;
    for (uint32_t word : fixed) AppendDword(root.value, word);
    root.valueLength = static_cast<uint16_t>(root.value.size());

    if (!d.tables.empty()) {
        Node strings;
        strings.key = u"StringFileInfo";
        strings.type = 1;
        strings.children = d.tables;
        root.children.push_back(strings);
    }
    if (d.haveTranslation) {
        Node var;
        var.key = u"Translation";
        for (uint16_t word : d.translation) AppendWord(var.value, word);
        var.valueLength = static_cast<uint16_t>(var.value.size());
        Node vars;
        vars.key = u"VarFileInfo";
        vars.type = 1;
        vars.children.push_back(var);
        root.children.push_back(vars);
    }
    std::vector<uint8_t> out;
    Serialize(root, out);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: verres_gen <input.ver> <output.bin>\n";
        return 2;
    }
    const std::string inputPath = argv[1];
    const std::string outputPath = argv[2];
    std::ifstream in(inputPath, std::ios::binary);
    if (!in) {
        std::cerr << inputPath << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::vector<uint8_t> data;
    try {
        data = Build(Parse(in));
    } catch (const std::exception& e) {
        std::cerr << inputPath << ": " << e.what() << "\n";
        return 1;
    }
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
        std::cerr << outputPath << ": cannot write\n";
        std::remove(outputPath.c_str());
        return 1;
    }
    return 0;
}
