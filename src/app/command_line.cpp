#include "command_line.h"

#include <cstdlib>
#include <cstring>

#include "qvt/core/message_catalogue.h"
#include "window_catalogue.h"

// Marks a text for the message catalogue (po/ja.po) without translating it here.
#define N_(text) text

namespace {

bool japanese() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return std::strncmp(value, "ja", 2) == 0;
    }
    return false;
}

const char* translated(const char* english) {
    if (!japanese()) return english;
    static const qvt::MessageCatalogue catalogue(qvt::kWindowCatalogue, qvt::kWindowCatalogueSize);
    const char* found = catalogue.find(english);
    return found ? found : english;
}

std::string filled(const char* text, const std::string& value) {
    std::string result = text;
    const size_t mark = result.find("%s");
    if (mark != std::string::npos) result.replace(mark, 2, value);
    return result;
}

// Qt's options that take the next argument as their value (either with one dash or two).
bool takesValue(const char* arg) {
    static const char* const named[] = {
        "platform",     "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
        "qwindowicon",  "qwindowtitle",       "session",       "display", "geometry",
        "style",        "stylesheet",         "name",          "title",   "qmljsdebugger",
        "qwindowscreen"};
    if (arg[0] != '-') return false;
    const char* name = arg + (arg[1] == '-' ? 2 : 1);
    for (const char* option : named)
        if (std::strcmp(name, option) == 0) return true;
    return false;
}

}  // namespace

StartRequest startRequest(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
            return StartRequest::Help;
        if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0)
            return StartRequest::Version;
        if (takesValue(arg)) ++i;
    }
    return StartRequest::Window;
}

std::string helpText() {
    return translated(
        N_("Usage: qvtplayer [ARCHIVE.qvt]\n"
           "\n"
           "QVT Player: opens a song archive (.qvt) in a window, to play its songs one by one or\n"
           "all in turn and to save them as MIDI files. An archive named here is loaded when the\n"
           "window appears.\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "  -V, --version  show the version and exit\n"
           "\n"
           "Qt's own options are taken too (-platform, -style, -display and the others). The\n"
           "window needs a desktop session (X11 or Wayland); in a terminal, qvt lists, extracts,\n"
           "renders and plays the songs ('qvt --help').\n"));
}

std::string versionText() {
    return std::string("qvtplayer ") + QVT_VERSION + "\n";
}

std::string noDesktopText(const std::vector<std::string>& settings) {
    if (settings.empty())
        return translated(
            N_("qvtplayer needs a desktop session: DISPLAY and WAYLAND_DISPLAY are not set (in a "
               "terminal, qvt plays the songs)\n"));
    std::string named;
    for (const std::string& s : settings) named += (named.empty() ? "" : ", ") + s;
    return filled(
        translated(N_("qvtplayer needs a desktop session: cannot open the display (%s)\n")), named);
}

std::vector<std::string> displaySettings(const std::vector<std::string>& arguments) {
    std::vector<std::string> settings;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) settings.push_back(std::string(name) + "=" + value);
    }
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        const std::string name = arg.compare(0, 2, "--") == 0 ? arg.substr(1) : arg;
        if (name == "-platform" || name == "-display")
            settings.push_back(arg + " " + arguments[i + 1]);
        if (takesValue(arg.c_str())) ++i;
    }
    return settings;
}
