#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qvt/core/version_info.h"
#include "scratch_dir.h"

using qvt::VerInfo;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- Version data, built node by node ----------------------------------------------------------

void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}
void set16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void set32(Bytes& b, size_t at, uint32_t v) {
    set16(b, at, uint16_t(v));
    set16(b, at + 2, uint16_t(v >> 16));
}
void pad4(Bytes& b, size_t base) {
    while ((b.size() - base) % 4) b.push_back(0);
}

// One node as Windows resource compilers lay it out, with knobs to break it.
struct Node {
    std::u16string key;
    Bytes value;
    uint16_t valueLength = 0;
    uint16_t type = 0;
    std::vector<Node> children;
    std::optional<uint16_t> length;  // a wLength other than the true one
    bool keyTerminator = true;
};

void serialize(const Node& n, Bytes& out) {
    const size_t base = out.size();
    put16(out, 0);
    put16(out, n.valueLength);
    put16(out, n.type);
    for (char16_t c : n.key) put16(out, uint16_t(c));
    if (n.keyTerminator) put16(out, 0);
    if (!n.value.empty()) {
        pad4(out, base);
        out.insert(out.end(), n.value.begin(), n.value.end());
    }
    for (const Node& child : n.children) {
        pad4(out, base);
        serialize(child, out);
    }
    set16(out, base, n.length.value_or(uint16_t(out.size() - base)));
}

// A node whose value, if any, is binary.
Node node(const std::u16string& key, uint16_t type, std::vector<Node> children = {},
          Bytes value = {}) {
    Node n;
    n.key = key;
    n.type = type;
    n.children = std::move(children);
    n.valueLength = uint16_t(value.size());
    n.value = std::move(value);
    return n;
}

Bytes serialize(const Node& root) {
    Bytes out;
    serialize(root, out);
    return out;
}

Node text(const std::u16string& key, const std::u16string& value) {
    Bytes bytes;
    for (char16_t c : value) put16(bytes, uint16_t(c));
    put16(bytes, 0);
    Node n = node(key, 1, {}, bytes);
    n.valueLength = uint16_t(value.size() + 1);  // characters, terminator included
    return n;
}

Node table(const std::u16string& name, std::vector<Node> strings) {
    return node(name, 1, std::move(strings));
}

Node stringFileInfo(std::vector<Node> tables) {
    return node(u"StringFileInfo", 1, std::move(tables));
}

Node varFileInfo(std::vector<uint16_t> pairs) {
    Bytes value;
    for (uint16_t w : pairs) put16(value, w);
    return node(u"VarFileInfo", 1, {node(u"Translation", 0, {}, value)});
}

struct Versions {
    uint32_t fileMS = 0x00010000, fileLS = 0x00020033;
    uint32_t productMS = 0x00010000, productLS = 0x00020033;
};

Node root(std::vector<Node> children, Versions v = {}) {
    const uint32_t words[13] = {0xFEEF04BD,  0x00010000, v.fileMS, v.fileLS, v.productMS,
                                v.productLS, 0x3F,       0,        0x4,      0x1,
                                0,           0,          0};
    Bytes fixed;
    for (uint32_t w : words) put32(fixed, w);
    return node(u"VS_VERSION_INFO", 0, std::move(children), fixed);
}

// The strings of our own program's version data, in the order it declares them.
std::vector<Node> programStrings() {
    return {
        text(u"CompanyName", u""),
        text(u"FileDescription", u"QVTPlayer for Windows"),
        text(u"FileVersion", u"1.0.2.51"),
        text(u"InternalName", u"QVTPlayer"),
        text(u"LegalCopyright", u"Copyright (C) 2026 QVT Player team"),
        text(u"LegalTrademarks", u""),
        text(u"OriginalFilename", u"qvtplayer"),
        text(u"ProductName", u"QVT Player for Windows"),
        text(u"ProductVersion", u"1.0.2"),
        text(u"Comments", u"曲アーカイブに収められたMIDIを再生するためのツールです。"),
    };
}

Node programVersion() {
    return root(
        {stringFileInfo({table(u"041103A4", programStrings())}), varFileInfo({0x0411, 0x03A4})});
}

// The values VerInfo should find for programVersion(), in StringKeys order.
const std::array<std::string, 12> kProgramValues = {
    "QVT Player for Windows",
    "1.0.2",
    "qvtplayer",
    "QVTPlayer for Windows",
    "1.0.2.51",
    "",
    "Copyright (C) 2026 QVT Player team",
    "",
    "QVTPlayer",
    "",
    "",
    "曲アーカイブに収められたMIDIを再生するためのツールです。",
};

// ---- Program files around the version data -----------------------------------------------------

// An ELF file whose section `name` holds `payload`, in either class and byte order.
Bytes elfWith(const Bytes& payload, bool wide = true, bool bigEndian = false,
              const std::string& name = ".qvt_version") {
    auto p16 = [&](Bytes& b, uint64_t v) {
        if (bigEndian) {
            b.push_back(uint8_t(v >> 8));
            b.push_back(uint8_t(v));
        } else {
            put16(b, uint16_t(v));
        }
    };
    auto p32 = [&](Bytes& b, uint64_t v) {
        bigEndian ? (p16(b, v >> 16), p16(b, v)) : (p16(b, v), p16(b, v >> 16));
    };
    auto pword = [&](Bytes& b, uint64_t v) {
        if (!wide) return p32(b, v);
        bigEndian ? (p32(b, v >> 32), p32(b, v)) : (p32(b, v), p32(b, v >> 32));
    };
    const size_t headerSize = wide ? 64 : 52;
    const size_t payloadAt = 64;
    Bytes names = {0};
    const size_t nameAt = names.size();
    names.insert(names.end(), name.begin(), name.end());
    names.push_back(0);
    const size_t shstrName = names.size();
    for (char c : std::string(".shstrtab")) names.push_back(uint8_t(c));
    names.push_back(0);
    const size_t namesAt = payloadAt + payload.size();
    size_t shoff = namesAt + names.size();
    shoff = (shoff + 7) & ~size_t(7);

    Bytes f = {0x7F, 'E', 'L', 'F', uint8_t(wide ? 2 : 1), uint8_t(bigEndian ? 2 : 1), 1};
    f.resize(16, 0);
    p16(f, 2);               // e_type: executable
    p16(f, wide ? 62 : 3);   // e_machine
    p32(f, 1);               // e_version
    pword(f, 0);             // e_entry
    pword(f, 0);             // e_phoff
    pword(f, shoff);         // e_shoff
    p32(f, 0);               // e_flags
    p16(f, headerSize);      // e_ehsize
    p16(f, 0);               // e_phentsize
    p16(f, 0);               // e_phnum
    p16(f, wide ? 64 : 40);  // e_shentsize
    p16(f, 3);               // e_shnum
    p16(f, 2);               // e_shstrndx
    f.resize(payloadAt, 0);
    f.insert(f.end(), payload.begin(), payload.end());
    f.insert(f.end(), names.begin(), names.end());
    f.resize(shoff, 0);
    auto section = [&](uint64_t nameOffset, uint64_t type, uint64_t offset, uint64_t size) {
        p32(f, nameOffset);
        p32(f, type);
        pword(f, type == 1 ? 2 : 0);  // sh_flags: allocated
        pword(f, 0);                  // sh_addr
        pword(f, offset);
        pword(f, size);
        p32(f, 0);  // sh_link
        p32(f, 0);  // sh_info
        pword(f, 4);
        pword(f, 0);
    };
    section(0, 0, 0, 0);
    section(nameAt, 1, payloadAt, payload.size());
    section(shstrName, 3, namesAt, names.size());
    return f;
}

// A PE executable (32- or 64-bit) whose resources hold an icon entry and then `payload` as the
// version resource.
Bytes peWith(const Bytes& payload, bool wide, bool withResources = true) {
    constexpr uint32_t kRawAt = 0x200, kRva = 0x1000;
    Bytes rsrc;
    auto directory = [&](uint16_t ids) {
        for (int i = 0; i < 3; ++i) put32(rsrc, 0);
        put16(rsrc, 0);
        put16(rsrc, ids);
    };
    directory(2);    // @0: types
    put32(rsrc, 3);  // RT_ICON, not ours
    put32(rsrc, 0x80000000u | 32);
    put32(rsrc, 16);  // RT_VERSION
    put32(rsrc, 0x80000000u | 32);
    directory(1);  // @32: names
    put32(rsrc, 1);
    put32(rsrc, 0x80000000u | 56);
    directory(1);  // @56: languages
    put32(rsrc, 0x0411);
    put32(rsrc, 80);
    put32(rsrc, kRva + 96);  // @80: data entry
    put32(rsrc, uint32_t(payload.size()));
    put32(rsrc, 0);
    put32(rsrc, 0);
    rsrc.insert(rsrc.end(), payload.begin(), payload.end());

    Bytes f(0x40, 0);
    f[0] = 'M';
    f[1] = 'Z';
    set32(f, 0x3C, 0x40);
    for (char c : std::string("PE\0\0", 4)) f.push_back(uint8_t(c));
    const uint16_t optionalSize = wide ? 240 : 224;
    put16(f, wide ? 0x8664 : 0x14C);
    put16(f, 1);  // sections
    put32(f, 0);
    put32(f, 0);
    put32(f, 0);
    put16(f, optionalSize);
    put16(f, 0x0102);
    const size_t optional = f.size();
    f.resize(optional + optionalSize, 0);
    set16(f, optional, wide ? 0x20B : 0x10B);
    const size_t dirs = optional + (wide ? 112 : 96);
    set32(f, optional + (wide ? 108 : 92), 16);
    if (withResources) {
        set32(f, dirs + 16, kRva);
        set32(f, dirs + 20, uint32_t(rsrc.size()));
    }
    for (char c : std::string(".rsrc\0\0\0", 8)) f.push_back(uint8_t(c));
    put32(f, uint32_t(rsrc.size()));  // VirtualSize
    put32(f, kRva);
    put32(f, uint32_t(rsrc.size()));  // SizeOfRawData
    put32(f, kRawAt);
    for (int i = 0; i < 4; ++i) put32(f, 0);
    f.resize(kRawAt, 0);
    f.insert(f.end(), rsrc.begin(), rsrc.end());
    return f;
}

enum class Container { Elf64, Elf32BigEndian, Pe32, Pe64 };

Bytes programFile(const Bytes& payload, Container c) {
    switch (c) {
        case Container::Elf64:
            return elfWith(payload);
        case Container::Elf32BigEndian:
            return elfWith(payload, false, true);
        case Container::Pe32:
            return peWith(payload, false);
        case Container::Pe64:
            return peWith(payload, true);
    }
    return {};
}

VerInfo readBytes(const ScratchDir& dir, const Bytes& file) {
    return VerInfo(dir.write("program", file));
}

void expectCleared(const VerInfo& info) {
    const uint32_t* words = reinterpret_cast<const uint32_t*>(&info.FixedInfo);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(words[i], 0u) << "FixedInfo word " << i;
    EXPECT_EQ(info.Language, 0);
    EXPECT_EQ(info.CodePage, 0);
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(info.StringValues[i], "") << VerInfo::StringKeys[i];
    EXPECT_EQ(info.GetVersionText(), "0.0.0.0");
}

bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        size_t follow = 0;
        if (b >= 0xF0 && b <= 0xF4) {
            follow = 3;
        } else if (b >= 0xE0) {
            follow = 2;
        } else if (b >= 0xC2) {
            follow = 1;
        } else if (b >= 0x80) {
            return false;
        }
        if (i + follow >= s.size() && follow > 0) return false;
        for (size_t k = 1; k <= follow; ++k) {
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += follow + 1;
    }
    return true;
}

}  // namespace

// ---- Reading good version data
// -------------------------------------------------------------------

TEST(VerInfo, ReadsTheSameFieldsFromElfAndPeFiles) {
    ScratchDir dir;
    const Bytes data = serialize(programVersion());
    for (Container c :
         {Container::Elf64, Container::Elf32BigEndian, Container::Pe32, Container::Pe64}) {
        SCOPED_TRACE(int(c));
        const VerInfo info = readBytes(dir, programFile(data, c));
        EXPECT_EQ(info.LastError, 0u);
        EXPECT_EQ(info.FixedInfo.dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(info.FixedInfo.dwFileVersionMS, 0x00010000u);
        EXPECT_EQ(info.FixedInfo.dwFileVersionLS, 0x00020033u);
        EXPECT_EQ(info.FixedInfo.dwFileFlagsMask, 0x3Fu);
        EXPECT_EQ(info.FixedInfo.dwFileOS, 0x4u);
        EXPECT_EQ(info.FixedInfo.dwFileType, 0x1u);
        EXPECT_EQ(info.Language, 0x0411);
        EXPECT_EQ(info.CodePage, 0x03A4);
        for (size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(info.StringValues[i], kProgramValues[i]) << VerInfo::StringKeys[i];
        }
        // The fixed product version, not the "ProductVersion" string 1.0.2.
        EXPECT_EQ(info.GetVersionText(), "1.0.2.51");
    }
}

TEST(VerInfo, StringKeysAreTheTwelveStandardKeysInOrder) {
    const std::vector<std::string> keys(VerInfo::StringKeys.begin(), VerInfo::StringKeys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"ProductName", "ProductVersion", "OriginalFilename",
                                              "FileDescription", "FileVersion", "CompanyName",
                                              "LegalCopyright", "LegalTrademarks", "InternalName",
                                              "PrivateBuild", "SpecialBuild", "Comments"}));
}

TEST(VerInfo, GetVersionTextPrintsTheFourProductVersionParts) {
    struct Case {
        uint32_t ms, ls;
        const char* text;
    };
    const Case cases[] = {
        {0x00000000, 0x00000000, "0.0.0.0"},
        {0x00010000, 0x00020033, "1.0.2.51"},
        {0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535.65535"},
        {0x000A0009, 0x00640100, "10.9.100.256"},
        {0x00000001, 0x00010000, "0.1.1.0"},
    };
    for (const Case& c : cases) {
        VerInfo info("");
        info.FixedInfo.dwProductVersionMS = c.ms;
        info.FixedInfo.dwProductVersionLS = c.ls;
        info.FixedInfo.dwFileVersionMS = 0x00070007;  // never used for the text
        EXPECT_EQ(info.GetVersionText(), c.text);
    }
}

TEST(VerInfo, EdgeCasesOfTheStringTable) {
    struct Case {
        const char* name;
        Node version;
        uint16_t language, codePage;
        std::array<std::string, 12> values;
        uint32_t lastError;  // what the last query, that of "Comments", left
    };
    const Case cases[] = {
        {"no PrivateBuild and SpecialBuild, empty CompanyName", programVersion(), 0x0411, 0x03A4,
         kProgramValues, 0},
        {"strings stored under another translation than the first",
         root({stringFileInfo({table(u"041103A4", programStrings())}),
               varFileInfo({0x0409, 0x04B0, 0x0411, 0x03A4})}),
         0x0409,
         0x04B0,
         {},
         ENODATA},
        {"a code page with letters among its hexadecimal digits",
         root({stringFileInfo({table(u"041104E4", programStrings()),
                               table(u"041103A4", {text(u"ProductName", u"wrong table")})}),
               varFileInfo({0x0411, 0x04E4})}),
         0x0411, 0x04E4, kProgramValues, 0},
        {"all twelve keys, in another order, one key unknown to us",
         root({stringFileInfo({table(
                   u"0000ABCD",
                   {text(u"Comments", u"c"), text(u"SpecialBuild", u"s"), text(u"Extra", u"x"),
                    text(u"PrivateBuild", u"p"), text(u"InternalName", u"i"),
                    text(u"LegalTrademarks", u"t"), text(u"LegalCopyright", u"(c)"),
                    text(u"CompanyName", u"co"), text(u"FileVersion", u"fv"),
                    text(u"FileDescription", u"fd"), text(u"OriginalFilename", u"of"),
                    text(u"ProductVersion", u"pv"), text(u"ProductName", u"pn")})}),
               varFileInfo({0x0000, 0xABCD})}),
         0x0000,
         0xABCD,
         {"pn", "pv", "of", "fd", "fv", "co", "(c)", "t", "i", "p", "s", "c"},
         0},
        {"text outside the BMP, an unpaired surrogate",
         root({stringFileInfo({table(u"041103A4", {text(u"ProductName", u"♪\U0001F3B5"),
                                                   text(u"Comments", u"a\xD800z")})}),
               varFileInfo({0x0411, 0x03A4})}),
         0x0411,
         0x03A4,
         {"♪\U0001F3B5", "", "", "", "", "", "", "", "", "", "", "a\uFFFDz"},
         0},
        {"keys compared without regard to case",
         root({stringFileInfo({table(u"041103a4", {text(u"PRODUCTNAME", u"upper")})}),
               node(u"varfileinfo", 1, varFileInfo({0x0411, 0x03A4}).children)}),
         0x0411,
         0x03A4,
         {"upper"},
         ENODATA},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VerInfo info = readBytes(dir, elfWith(serialize(c.version)));
        EXPECT_EQ(info.GetVersionText(), "1.0.2.51");
        EXPECT_EQ(info.Language, c.language);
        EXPECT_EQ(info.CodePage, c.codePage);
        for (size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(info.StringValues[i], c.values[i]) << VerInfo::StringKeys[i];
        }
        EXPECT_EQ(info.LastError, c.lastError);
    }
}

TEST(VerInfo, StringValuesEndAtTheirTerminatorOrTheirNode) {
    // Some tools count a string's wValueLength in bytes; a text may also lack its terminator.
    Node bytesCounted = text(u"ProductName", u"counted in bytes");
    bytesCounted.valueLength *= 2;
    Node unterminated = text(u"Comments", u"no end");
    unterminated.value.resize(unterminated.value.size() - 2);
    const Node emptyValue = node(u"CompanyName", 1);
    ScratchDir dir;
    const VerInfo info = readBytes(
        dir, elfWith(serialize(root(
                 {stringFileInfo({table(u"041103A4", {bytesCounted, emptyValue, unterminated})}),
                  varFileInfo({0x0411, 0x03A4})}))));
    EXPECT_EQ(info.StringValues[0], "counted in bytes");
    EXPECT_EQ(info.StringValues[5], "");
    EXPECT_EQ(info.StringValues[11], "no end");
}

// ---- Each way out of ReadVersionInfo
// ---------------------------------------------------------------

TEST(VerInfo, EachFailedStepLeavesTheFieldsAsResetAndRecordsTheCode) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    Node shortRoot = programVersion();
    shortRoot.value.resize(20);
    shortRoot.valueLength = 20;
    Node noRoot = programVersion();
    noRoot.value.clear();
    noRoot.valueLength = 0;
    Node badSignature = programVersion();
    set32(badSignature.value, 0, 0xFEEF04BE);
    struct Case {
        const char* name;
        std::string path;
        uint32_t lastError;
    };
    const Case cases[] = {
        // The size query fails.
        {"empty path", "", ENOENT},
        {"missing file", dir.file("missing"), ENOENT},
        {"folder in the path is a file", dir.write("plain", {'x'}) + "/program", ENOTDIR},
        {"a folder", dir.file("folder"), EISDIR},
        {"empty file", dir.write("empty", {}), ENODATA},
        {"neither ELF nor PE", dir.write("text", {'h', 'e', 'l', 'l', 'o', '\n'}), ENODATA},
        {"ELF without the section",
         dir.write("other.elf", elfWith(serialize(programVersion()), true, false, ".data")),
         ENODATA},
        {"PE without resources",
         dir.write("plain.exe", peWith(serialize(programVersion()), false, false)), ENODATA},
        {"DOS program, no PE header", dir.write("dos.exe", {'M', 'Z', 0, 0}), ENODATA},
        // The data read fails.
        {"wrong signature", dir.write("sig", elfWith(serialize(badSignature))), EBADMSG},
        // The root block query fails.
        {"root value empty", dir.write("noroot", elfWith(serialize(noRoot))), ENODATA},
        {"root value shorter than VS_FIXEDFILEINFO",
         dir.write("shortroot", elfWith(serialize(shortRoot))), ENODATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VerInfo info(c.path);
        EXPECT_EQ(info.ModulePath, c.path);
        EXPECT_EQ(info.LastError, c.lastError) << std::strerror(int(info.LastError));
        expectCleared(info);
    }
}

TEST(VerInfo, WithoutTranslationOnlyTheFixedInfoIsRead) {
    struct Case {
        const char* name;
        Node version;
    };
    const Case cases[] = {
        {"no VarFileInfo", root({stringFileInfo({table(u"041103A4", programStrings())})})},
        {"Translation shorter than a pair",
         root({stringFileInfo({table(u"041103A4", programStrings())}), varFileInfo({0x0411})})},
        {"VarFileInfo without Translation",
         root({stringFileInfo({table(u"041103A4", programStrings())}), node(u"VarFileInfo", 1)})},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VerInfo info = readBytes(dir, elfWith(serialize(c.version)));
        EXPECT_EQ(info.LastError, uint32_t(ENODATA));
        EXPECT_EQ(info.FixedInfo.dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(info.GetVersionText(), "1.0.2.51");
        EXPECT_EQ(info.Language, 0);
        EXPECT_EQ(info.CodePage, 0);
        for (const std::string& value : info.StringValues) EXPECT_EQ(value, "");
    }
}

TEST(VerInfo, ASecondReadKeepsNothingOfTheFirst) {
    ScratchDir dir;
    const std::string full = dir.write("full", elfWith(serialize(programVersion())));
    const std::string sparse = dir.write(
        "sparse",
        peWith(serialize(root({stringFileInfo({table(u"04090000", {text(u"InternalName", u"b")})}),
                               varFileInfo({0x0409, 0x0000})},
                              {0, 0, 0x00020000, 0x00000007})),
               true));
    VerInfo info(full);
    ASSERT_EQ(info.StringValues[0], "QVT Player for Windows");

    info.SetFileName(sparse);
    EXPECT_EQ(info.ModulePath, sparse);
    EXPECT_EQ(info.GetVersionText(), "2.0.0.7");
    EXPECT_EQ(info.FixedInfo.dwFileVersionMS, 0u);
    EXPECT_EQ(info.Language, 0x0409);
    EXPECT_EQ(info.CodePage, 0x0000);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(info.StringValues[i], i == 8 ? "b" : "") << VerInfo::StringKeys[i];
    }

    info.SetFileName(dir.file("gone"));
    EXPECT_EQ(info.LastError, uint32_t(ENOENT));
    expectCleared(info);

    info.SetFileName(full);
    info.ReadVersionInfo();  // reading the same file again gives the same fields
    EXPECT_EQ(info.LastError, 0u);
    EXPECT_EQ(info.StringValues[11], kProgramValues[11]);
    info.Reset();
    EXPECT_EQ(info.ModulePath, full);
    expectCleared(info);
}

// ---- Malformed input
// -----------------------------------------------------------------------------

TEST(VerInfo, MalformedVersionDataIsRefusedWithTheFieldsReset) {
    auto with = [](std::function<void(Node&)> change) {
        Node n = programVersion();
        change(n);
        return serialize(n);
    };
    auto firstString = [](Node& n) -> Node& { return n.children[0].children[0].children[0]; };
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"root wLength zero", with([](Node& n) { n.length = 0; })},
        {"root wLength smaller than a header", with([](Node& n) { n.length = 4; })},
        {"root wLength cuts its key", with([](Node& n) { n.length = 20; })},
        {"root wLength larger than the resource", with([](Node& n) { n.length = 0xFFF0; })},
        {"root cuts its last child",
         [] {
             Bytes b = serialize(programVersion());
             set16(b, 0, uint16_t(b.size() - 4));
             return b;
         }()},
        {"root value longer than the node", with([](Node& n) { n.valueLength = 0xFFFF; })},
        {"root key misspelt", with([](Node& n) { n.key = u"VS_VERSION_INFX"; })},
        {"root key without its terminator",
         [] {
             Node n = node(u"VS_VERSION_INFO", 0);
             n.keyTerminator = false;
             return serialize(n);
         }()},
        {"wrong signature", with([](Node& n) { n.value[0] ^= 1; })},
        {"child wLength zero", with([&](Node& n) { firstString(n).length = 0; })},
        {"child wLength smaller than a header", with([&](Node& n) { firstString(n).length = 3; })},
        {"child runs past its parent", with([&](Node& n) { firstString(n).length = 0x300; })},
        {"table runs past StringFileInfo",
         with([](Node& n) { n.children[0].children[0].length = 0x200; })},
        {"child key without its terminator", with([&](Node& n) {
             Node& s = firstString(n);
             s.keyTerminator = false;
             s.value.clear();
             s.valueLength = 0;
         })},
        {"Translation value longer than its node",
         with([](Node& n) { n.children[1].children[0].valueLength = 200; })},
        {"resource shorter than a header", Bytes{0x10, 0x00, 0x34}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        for (Container container : {Container::Elf64, Container::Pe32}) {
            SCOPED_TRACE(std::string(c.name) + (container == Container::Pe32 ? " (PE)" : ""));
            const VerInfo info = readBytes(dir, programFile(c.data, container));
            EXPECT_EQ(info.LastError, uint32_t(EBADMSG)) << std::strerror(int(info.LastError));
            expectCleared(info);
        }
    }
}

TEST(VerInfo, ContainersPointingOutsideTheFileAreRefused) {
    const Bytes data = serialize(programVersion());
    Bytes elfSectionPastEnd = elfWith(data);
    elfSectionPastEnd.resize(elfSectionPastEnd.size() - 8);  // the last section header, cut
    Bytes elfHeadersPastEnd = elfWith(data);
    set32(elfHeadersPastEnd, 0x28, 0x7FFFFFF0);
    Bytes elfDataPastEnd = elfWith(data);
    const size_t shoff = elfDataPastEnd[0x28] | (elfDataPastEnd[0x29] << 8);
    set32(elfDataPastEnd, shoff + 64 + 32, 0x100000);  // .qvt_version's sh_size
    Bytes elfBadClass = elfWith(data);
    elfBadClass[4] = 7;
    Bytes peDataPastSection = peWith(data, false);
    set32(peDataPastSection, 0x200 + 84, 0x100000);  // the data entry's size
    Bytes peRvaOutside = peWith(data, true);
    set32(peRvaOutside, 0x200 + 80, 0x9000);  // the data entry's RVA
    Bytes peSectionTableCut = peWith(data, false);
    peSectionTableCut.resize(0x40 + 24 + 224 + 20);
    Bytes peBadMagic = peWith(data, false);
    set16(peBadMagic, 0x40 + 24, 0x107);
    Bytes peTypeNotDirectory = peWith(data, false);
    set32(peTypeNotDirectory, 0x200 + 28, 80);  // RT_VERSION leads straight to the data entry
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"ELF section headers cut", elfSectionPastEnd},
        {"ELF section headers past the end", elfHeadersPastEnd},
        {"ELF section data past the end", elfDataPastEnd},
        {"ELF class unknown", elfBadClass},
        {"PE data past its section", peDataPastSection},
        {"PE data RVA in no section", peRvaOutside},
        {"PE section table cut", peSectionTableCut},
        {"PE optional header magic unknown", peBadMagic},
        {"PE type entry that is not a directory", peTypeNotDirectory},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VerInfo info = readBytes(dir, c.file);
        EXPECT_EQ(info.LastError, uint32_t(EBADMSG)) << std::strerror(int(info.LastError));
        expectCleared(info);
    }
}

// Extended numbering puts the section count in section 0, where it may claim millions: each
// header would cost reads. The version section is the last header; the ones before it are a hole
// of a sparse file, read as zeros.
TEST(VerInfo, ElfSectionCountIsBounded) {
    struct Case {
        uint32_t sections;
        uint32_t error;
    };
    const Case cases[] = {{65536, 0}, {65537, EBADMSG}, {1700000, EBADMSG}};
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sections);
        Bytes file = elfWith(serialize(programVersion()));
        const size_t shoff = file[0x28] | (file[0x29] << 8);
        set16(file, 0x3C, 0);                 // e_shnum: see section 0
        set32(file, shoff + 32, c.sections);  // section 0's sh_size
        const Bytes version(file.begin() + long(shoff + 64), file.begin() + long(shoff + 128));
        std::fill(file.begin() + long(shoff + 64), file.begin() + long(shoff + 128), 0);
        const std::string path = dir.write("many.elf", file);
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const off_t last = off_t(shoff + (uint64_t(c.sections) - 1) * 64);
        ASSERT_EQ(::pwrite(fd, version.data(), version.size(), last), ssize_t(version.size()));
        ::close(fd);

        const VerInfo info(path);
        EXPECT_EQ(info.LastError, c.error) << std::strerror(int(info.LastError));
        if (c.error == 0) {
            EXPECT_EQ(info.GetVersionText(), "1.0.2.51");
        }
    }
}

TEST(VerInfo, NoDamageToTheDataMakesItReadOutOfBoundsOrKeepHalfAResult) {
    // Every byte set to 0x00 and to 0xFF in turn, and every truncation: whatever comes out is
    // either a read that got past the data read, or the fields as Reset leaves them.
    const Bytes good = serialize(programVersion());
    std::vector<Bytes> variants;
    for (size_t i = 0; i < good.size(); ++i) {
        for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF)}) {
            Bytes b = good;
            b[i] = v;
            variants.push_back(b);
        }
        variants.emplace_back(good.begin(), good.begin() + long(i));
    }
    ScratchDir dir;
    for (const Bytes& data : variants) {
        // A new file each time: rewriting one in place makes the file system flush it on close.
        const std::string path =
            dir.write("program" + std::to_string(&data - &variants[0]), elfWith(data));
        const VerInfo info(path);
        std::remove(path.c_str());
        if (info.LastError == EBADMSG) expectCleared(info);
        for (const std::string& value : info.StringValues) EXPECT_TRUE(isUtf8(value));
        if (::testing::Test::HasFailure()) break;
    }
}

// ---- The services themselves
// ---------------------------------------------------------------------

TEST(VersionServices, QueriesReturnValuesInsideTheBlock) {
    ScratchDir dir;
    const std::string path = dir.write("program", peWith(serialize(programVersion()), true));
    uint32_t handle = 99;
    const uint32_t size = qvt::GetFileVersionInfoSize(path, handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(qvt::GetVersionLastError(), 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(qvt::GetFileVersionInfo(path, handle, size, block.data()));
    const uint8_t* begin = block.data();
    const uint8_t* end = begin + block.size();

    struct Case {
        const char* path;
        uint32_t len;  // 0: the query fails
        std::string text;
    };
    const Case cases[] = {
        {"\\", 52, ""},
        {"\\VarFileInfo\\Translation", 4, ""},
        {"\\StringFileInfo\\041103A4\\ProductName", 23, "QVT Player for Windows"},
        {"\\StringFileInfo\\041103A4\\CompanyName", 1, ""},
        {"\\\\StringFileInfo\\\\041103a4\\internalname", 10, "QVTPlayer"},
        {"\\StringFileInfo\\041103A4\\PrivateBuild", 0, ""},
        {"\\StringFileInfo\\041103A4\\ProductName\\More", 0, ""},
        {"\\StringFileInfo\\041103A4", 0, ""},
        {"\\StringFileInfo\\04090000\\ProductName", 0, ""},
        {"\\Nothing", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const void* value = nullptr;
        uint32_t len = 0;
        const bool found = qvt::VerQueryValue(block.data(), c.path, &value, &len);
        ASSERT_EQ(found, c.len != 0);
        if (!found) {
            EXPECT_EQ(qvt::GetVersionLastError(), uint32_t(ENODATA));
            continue;
        }
        EXPECT_EQ(qvt::GetVersionLastError(), 0u);
        EXPECT_EQ(len, c.len);
        const auto* p = static_cast<const uint8_t*>(value);
        EXPECT_TRUE(p >= begin && p + len <= end);
        if (!c.text.empty() || c.len == 1) {
            EXPECT_EQ(std::string(static_cast<const char*>(value)), c.text);
        }
    }
}

TEST(VersionServices, BadArgumentsAreRefused) {
    ScratchDir dir;
    const std::string path = dir.write("program", elfWith(serialize(programVersion())));
    uint32_t handle = 0;
    const uint32_t size = qvt::GetFileVersionInfoSize(path, handle);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);

    EXPECT_FALSE(qvt::GetFileVersionInfo(path, 0, size, nullptr));
    EXPECT_EQ(qvt::GetVersionLastError(), uint32_t(EINVAL));
    EXPECT_FALSE(qvt::GetFileVersionInfo(path, 0, size - 1, block.data()));
    EXPECT_EQ(qvt::GetVersionLastError(), uint32_t(ERANGE));
    EXPECT_FALSE(qvt::GetFileVersionInfo(std::string("pro\0gram", 8), 0, size, block.data()));
    EXPECT_EQ(qvt::GetVersionLastError(), uint32_t(EINVAL));
    ASSERT_TRUE(qvt::GetFileVersionInfo(path, 0, size, block.data()));

    const void* value = nullptr;
    uint32_t len = 0;
    EXPECT_FALSE(qvt::VerQueryValue(nullptr, "\\", &value, &len));
    EXPECT_FALSE(qvt::VerQueryValue(block.data(), "\\", nullptr, &len));
    EXPECT_FALSE(qvt::VerQueryValue(block.data(), "\\", &value, nullptr));
    EXPECT_EQ(qvt::GetVersionLastError(), uint32_t(EINVAL));
}

TEST(VersionServices, AResourceOverTheSizeCapIsNotAllocated) {
    Bytes data = serialize(programVersion());
    data.resize(qvt::kMaxVersionResourceSize + 4, 0);  // the section, not the block, is too big
    ScratchDir dir;
    uint32_t handle = 0;
    EXPECT_EQ(qvt::GetFileVersionInfoSize(dir.write("big", elfWith(data)), handle), 0u);
    EXPECT_EQ(qvt::GetVersionLastError(), uint32_t(EFBIG));
}

// ---- The running program
// -------------------------------------------------------------------------

#ifdef QVT_VERSION_RESOURCE_EMBEDDED
// This test program carries the program's own version resource (see tests/CMakeLists.txt), so
// this reads what the build generated from resources/version/qvtplayer.ver.
TEST(VerInfo, ReadsTheRunningProgramsOwnResource) {
    const VerInfo info;
    EXPECT_EQ(info.ModulePath, "/proc/self/exe");
    EXPECT_EQ(info.LastError, 0u);
    EXPECT_EQ(info.GetVersionText(), "1.0.2.51");
    EXPECT_EQ(info.FixedInfo.dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(info.FixedInfo.dwFileVersionLS, 0x00020033u);
    EXPECT_EQ(info.FixedInfo.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(info.FixedInfo.dwFileFlags, 0u);
    EXPECT_EQ(info.FixedInfo.dwFileOS, 0x4u);
    EXPECT_EQ(info.FixedInfo.dwFileType, 0x1u);
    EXPECT_EQ(info.FixedInfo.dwFileSubtype, 0u);
    EXPECT_EQ(info.FixedInfo.dwFileDateMS, 0u);
    EXPECT_EQ(info.FixedInfo.dwFileDateLS, 0u);
    EXPECT_EQ(info.Language, 0x0411);
    EXPECT_EQ(info.CodePage, 0x03A4);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(info.StringValues[i], kProgramValues[i]) << VerInfo::StringKeys[i];
    }
}

// The generator lays the data out byte for byte as the hand-built fixture above does.
TEST(VerInfo, TheGeneratedResourceMatchesTheStandardLayout) {
    uint32_t handle = 0;
    const uint32_t size = qvt::GetFileVersionInfoSize("/proc/self/exe", handle);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(qvt::GetFileVersionInfo("/proc/self/exe", handle, size, block.data()));
    const Bytes expected = serialize(programVersion());
    ASSERT_EQ(block[0] | (block[1] << 8), int(expected.size()));
    EXPECT_EQ(Bytes(block.begin(), block.begin() + long(expected.size())), expected);
}
#else
TEST(VerInfo, ARunningProgramWithoutResourceReadsAsNone) {
    const VerInfo info;
    EXPECT_EQ(info.ModulePath, "/proc/self/exe");
    EXPECT_EQ(info.LastError, uint32_t(ENODATA));
    expectCleared(info);
}
#endif
