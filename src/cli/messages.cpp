#include "messages.h"

#include "i18n.h"
#include "qvt/core/error_words.h"

namespace qvt::cli {

namespace {

// qvt's language: the message catalogue of the user's locale.
class UserLanguage : public ErrorLanguage {
public:
    const char* translate(const char* english) const override { return tr(english); }
    const char* translate(const char* one, const char* many, unsigned long count) const override {
        return trn(one, many, count);
    }
    std::string nested(const Error& cause) const override { return describe(cause); }
};

}  // namespace

std::string describeBare(const Error& error) {
    return wordError(error, UserLanguage());
}

std::string describe(const Error& error) {
    const ErrorCodeInfo& info = errorCodeInfo(error.code());
    std::string where;
    if (!error.path().empty() && !info.names(ErrorFact::Path)) where = error.path() + ": ";
    if (error.song() > 0 && !info.names(ErrorFact::Song))
        where += format(tr("song %s"), std::to_string(error.song()).c_str()) + ": ";
    return where + describeBare(error);
}

}  // namespace qvt::cli
