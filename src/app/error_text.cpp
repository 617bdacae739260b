#include "error_text.h"

#include <vector>

#include "qvt/core/error_words.h"
#include "qvt/core/message_catalogue.h"
#include "window_catalogue.h"

namespace qvt {

namespace {

using Code = Error::Code;
using F = ErrorFact;

// The window's own wordings: the texts it has always shown where they differ from qvt's
// Japanese, for errors it can meet (those only qvt raises it words as qvt does). Everything else
// it says in the catalogue's words, as qvt does. Keep this list short; tests/cli/test_words.cpp
// holds the same list and fails when the two front ends word a fault differently without it.
struct OwnWording {
    Code code;
    const char* text;
    std::vector<ErrorFact> facts;
    bool onlyWithoutReason = false;  // for the errors without the system's reason only
};

const std::vector<OwnWording>& ownWordings() {
    static const std::vector<OwnWording> list = {
        {Code::CannotCreateTemp, "一時ファイルを作れません: %s", {F::Path}, true},
        {Code::SongPastEnd, "曲 %s のデータがアーカイブの終わりを越えています", {F::Song}},
        {Code::DeviceNotOpen, "MCI デバイスがありません", {}},
        {Code::SoundFontNotFound,
         "SoundFont が見つかりません: %s (fluid-soundfont-gm を入れるか、QVT_SOUNDFONT で "
         "SoundFont を指定してください)",
         {F::Items}},
    };
    return list;
}

// The window's language: the Japanese catalogue built into it.
class WindowLanguage : public ErrorLanguage {
public:
    const char* translate(const char* english) const override {
        const char* found = catalogue().find(english);
        return found ? found : english;
    }
    const char* translate(const char* one, const char* many, unsigned long count) const override {
        const char* found = catalogue().find(one, many, count);
        return found ? found : count == 1 ? one : many;
    }
    std::string nested(const Error& cause) const override { return errorText(cause); }

private:
    static const MessageCatalogue& catalogue() {
        static const MessageCatalogue japanese(kWindowCatalogue, kWindowCatalogueSize);
        return japanese;
    }
};

}  // namespace

std::string errorText(const Error& error) {
    const WindowLanguage language;
    for (const OwnWording& own : ownWordings()) {
        if (own.code != error.code() || (own.onlyWithoutReason && error.systemError() != 0))
            continue;
        return wordError(error, own.text, own.facts, language);
    }
    return wordError(error, language);
}

std::string archiveOpenErrorText(const Error& error) {
    return errorText(Error(error).systemError(0));
}

}  // namespace qvt
