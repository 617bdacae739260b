#include "i18n.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace qvt::cli {

namespace {

const char kDomain[] = "qvt";

std::string executableFolder() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    const std::string path(buffer.data(), size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void initLocale() {
    std::setlocale(LC_ALL, "");
    const std::string folder = executableFolder();
    const std::string catalogues = folder.empty() ? QVT_LOCALEDIR
                                   : folder == QVT_BUILD_BINDIR
                                       ? QVT_BUILD_LOCALEDIR
                                       : folder + "/" QVT_LOCALEDIR_FROM_BINDIR;
    bindtextdomain(kDomain, catalogues.c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* tr(const char* msgid) {
    return dgettext(kDomain, msgid);
}

const char* trn(const char* singular, const char* plural, unsigned long count) {
    return dngettext(kDomain, singular, plural, count);
}

std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string out;
    if (size > 0) {
        out.resize(size_t(size) + 1);
        std::vsnprintf(out.data(), out.size(), pattern, again);
        out.resize(size_t(size));
    }
    va_end(again);
    return out;
}

}  // namespace qvt::cli
