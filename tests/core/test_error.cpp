// The error list (error_list.h) and the pieces of wording the two front ends share.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "qvt/core/error.h"
#include "qvt/core/error_words.h"
#include "qvt/core/message_catalogue.h"

namespace {

using qvt::Error;
using qvt::ErrorFact;
using Code = qvt::Error::Code;

// "%s" marks of a text; "%%" is none.
int marks(const std::string& text) {
    int n = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == 's') ++n;
        ++i;
    }
    return n;
}

// Each line of the list: a text with one mark per fact it names, named and kinded as the enum,
// and what() its name.
TEST(ErrorList, EveryCodeHasATextWithAMarkForEachFact) {
    const auto& codes = qvt::allErrorCodes();
    ASSERT_FALSE(codes.empty());
    std::set<std::string> names, texts;
    for (size_t i = 0; i < codes.size(); ++i) {
        const qvt::ErrorCodeInfo& info = codes[i];
        SCOPED_TRACE(info.name);
        EXPECT_EQ(size_t(info.code), i) << "the list's order is the enum's";
        EXPECT_EQ(&qvt::errorCodeInfo(info.code), &info);
        EXPECT_EQ(Error(info.code).what(), "qvt::Error::" + std::string(info.name));
        EXPECT_EQ(Error(info.code).kind(), info.kind);
        ASSERT_NE(info.text, nullptr);
        EXPECT_NE(std::string(info.text), "");
        int filling = 0;
        for (ErrorFact f : info) filling += f == ErrorFact::Told ? 0 : 1;
        EXPECT_EQ(marks(info.text), filling) << info.text;
        if (info.plural) {
            EXPECT_EQ(marks(info.plural), filling) << info.plural;
        }
        EXPECT_TRUE(names.insert(info.name).second) << "named twice";
        EXPECT_TRUE(texts.insert(info.text).second) << "two codes, one text: " << info.text;
    }
}

TEST(ErrorList, ErrorsAreEqualWhenCodeAndEveryFactAre) {
    const Error base = Error(Code::NoAudioOutput)
                           .items({"a", "b"})
                           .name("a")
                           .cause(Error(Code::CannotOpen).path("/x").systemError(EACCES));
    EXPECT_EQ(base, Error(base));
    const Error different[] = {
        Error(Code::SoundFontNotFound).items({"a", "b"}).name("a").cause(*base.cause()),
        Error(base).items({"a"}),
        Error(base).name("b"),
        Error(base).cause(Error(Code::CannotOpen).path("/x")),
        Error(base).offset(0),
        Error(base).song(1),
        Error(base).track(1),
        Error(base).value(1),
        Error(base).limit(1),
        Error(base).byte(1),
        Error(base).path("/y"),
        Error(base).systemError(EIO),
    };
    for (const Error& e : different) EXPECT_NE(e, base) << e.what();
    EXPECT_NE(Error(Code::DeviceFailed).cause(Error(Code::NotMidi)), Error(Code::DeviceFailed));
}

TEST(ErrorWords, MarksAreFilledInOrderOrByPosition) {
    const std::vector<std::string> args = {"one", "two"};
    const std::pair<const char*, const char*> cases[] = {
        {"%s and %s", "one and two"},
        {"%2$s before %1$s", "two before one"},
        {"100%% of %s", "100% of one"},
        {"%s %s %s", "one two "},  // a mark without a fact stays empty
        {"%d stays, as does a last %", "%d stays, as does a last %"},
        {"%0$s %3$s", "%0$s "},
    };
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(qvt::fillMarks(pattern, args), expected) << pattern;
}

TEST(ErrorWords, Helpers) {
    EXPECT_EQ(qvt::hexByte(0x00), "0x00");
    EXPECT_EQ(qvt::hexByte(0xF4), "0xF4");
    EXPECT_EQ(qvt::hexByte(0x3C), "0x3C");
    EXPECT_EQ(qvt::joined({}), "");
    EXPECT_EQ(qvt::joined({"a", "b", "c"}), "a, b, c");
    EXPECT_EQ(qvt::systemReason(0), "");
    EXPECT_EQ(qvt::systemReason(ENOENT), std::string(": ") + std::strerror(ENOENT));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The Japanese catalogue as msgfmt compiles it: single and plural texts, none for the unknown.
TEST(MessageCatalogue, ReadsACompiledCatalogue) {
    const std::vector<uint8_t> bytes = readFile(QVT_JA_CATALOGUE);
    ASSERT_FALSE(bytes.empty()) << QVT_JA_CATALOGUE;
    const qvt::MessageCatalogue catalogue(bytes.data(), bytes.size());
    EXPECT_GT(catalogue.size(), 70u);
    ASSERT_NE(catalogue.find("not a QVT song archive"), nullptr);
    EXPECT_STREQ(catalogue.find("not a QVT song archive"), "QVTファイルではありません");
    EXPECT_EQ(catalogue.find("no such text"), nullptr);
    EXPECT_EQ(catalogue.find(""), nullptr) << "the header is no translation";
    for (unsigned long n : {1ul, 2ul}) {
        const char* plural = catalogue.find("there is no song %s (the archive has %s song)",
                                            "there is no song %s (the archive has %s songs)", n);
        ASSERT_NE(plural, nullptr);
        EXPECT_STREQ(plural, "曲 %s はありません (アーカイブの曲は %s 曲です)");
    }
}

TEST(MessageCatalogue, BytesThatAreNoCatalogueGiveAnEmptyOne) {
    std::vector<uint8_t> bytes = readFile(QVT_JA_CATALOGUE);
    ASSERT_GT(bytes.size(), 28u);
    const std::vector<std::vector<uint8_t>> broken = {
        {},
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + 19),
        std::vector<uint8_t>(64, 0),
        // The tables' offsets beyond the end.
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + 28),
    };
    for (const auto& b : broken) {
        const qvt::MessageCatalogue catalogue(b.data(), b.size());
        EXPECT_EQ(catalogue.size(), 0u) << b.size() << " bytes";
    }
    // Strings that would run past the end are left out, the rest kept.
    bytes.resize(bytes.size() - 1);
    const qvt::MessageCatalogue cut(bytes.data(), bytes.size());
    EXPECT_LT(cut.size(), qvt::MessageCatalogue(readFile(QVT_JA_CATALOGUE).data(),
                                                readFile(QVT_JA_CATALOGUE).size())
                              .size());
}

}  // namespace
