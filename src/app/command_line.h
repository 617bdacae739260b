#pragma once

#include <string>
#include <vector>

// What the program is asked for before it makes any window: its help and its version are
// printed without a display, so that they work in any terminal. Plain C++: no Qt yet.
enum class StartRequest { Window, Help, Version };

// Looks through the arguments (argv[1] on) for -h, --help, -V and --version, passing over the
// values of Qt's own options ("-style --help" names a style).
StartRequest startRequest(int argc, char** argv);

// The texts, in Japanese under a Japanese locale (LC_ALL, LC_MESSAGES or LANG), else in English.
std::string helpText();
std::string versionText();
// The one line said instead of Qt's abort when no display can be opened: `settings` are the
// variables that name one ("DISPLAY=:5"), empty when none is set.
std::string noDesktopText(const std::vector<std::string>& settings);
// What names a display or Qt's platform: the variables, as "NAME=value" in a fixed order, then
// the command line's -platform and -display with their values (`arguments` from argv[1] on).
std::vector<std::string> displaySettings(const std::vector<std::string>& arguments);
