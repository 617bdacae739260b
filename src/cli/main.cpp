// qvt: the command-line companion of QVT Player for song archives.

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "i18n.h"
#include "interrupt.h"
#include "messages.h"
#include "options.h"
#include "qvt/core/error.h"
#include "qvt/playback/synth_log.h"
#include "sound_fonts.h"

namespace qvt::cli {

namespace {

void printOverview(std::FILE* out) {
    std::fputs(
        tr("Usage: qvt COMMAND [ARGUMENTS]\n"
           "\n"
           "Lists, checks, extracts, packs, renders and plays song archives (.qvt) with the\n"
           "same reader and synthesizer as QVT Player.\n"
           "\n"
           "Commands:\n"),
        out);
    for (const Command& c : commands())
        std::fprintf(out, "  %-8s %s\n", c.name.c_str(), tr(c.summary.c_str()));
    std::fputs(
        tr("\n"
           "Run 'qvt help COMMAND' or 'qvt COMMAND --help' for the details of a command, and\n"
           "'qvt --version' for the version.\n"
           "\n"
           "Exit status: 0 success, 1 bad input or a failed read or write, 2 bad usage,\n"
           "128+N stopped by signal N (130 for Ctrl+C).\n"),
        out);
}

const Command* findCommand(const std::string& name) {
    for (const Command& c : commands())
        if (c.name == name) return &c;
    return nullptr;
}

int usageError(const std::string& command, const Error& error) {
    std::fprintf(stderr, "qvt%s%s: %s\n", command.empty() ? "" : " ", command.c_str(),
                 describe(error).c_str());
    const std::string help = "qvt " + command + (command.empty() ? "" : " ") + "--help";
    std::fprintf(stderr, "%s\n", format(tr("Try '%s'."), help.c_str()).c_str());
    return kExitUsage;
}

int runCommand(const Command& command, const std::vector<std::string>& args) {
    std::vector<OptionDef> defs = command.options;
    defs.push_back({"help", 'h', false});
    const ParsedArgs parsed = parseArgs(args, defs);
    if (parsed.has("help")) {
        std::fputs(tr(command.help.c_str()), stdout);
        return kExitOk;
    }
    const size_t count = parsed.positional().size();
    if (count < command.minArgs) throw Error(Error::Code::MissingArguments);
    if (count > command.maxArgs) throw Error(Error::Code::TooManyArguments);
    return command.run(parsed);
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) {
        printOverview(stderr);
        return kExitUsage;
    }
    const std::string& first = args[0];
    if (first == "--help" || first == "-h") {
        printOverview(stdout);
        return kExitOk;
    }
    if (first == "--version" || first == "-V") {
        std::printf("qvt %s\n", QVT_VERSION);
        // What plays: the SoundFonts render and play load, the bottom first.
        try {
            std::printf("%s\n", format(tr("SoundFonts: %s"),
                                       soundFontNames(findSoundFonts(soundFontSetting())).c_str())
                                    .c_str());
        } catch (const Error& e) {
            std::printf("%s\n", format(tr("SoundFonts: %s"), describe(e).c_str()).c_str());
        }
        return kExitOk;
    }
    if (first == "help") {
        if (args.size() == 1) {
            printOverview(stdout);
            return kExitOk;
        }
        const Command* command = findCommand(args[1]);
        if (!command) return usageError("", Error(Error::Code::UnknownCommand).name(args[1]));
        std::fputs(tr(command->help.c_str()), stdout);
        return kExitOk;
    }
    const Command* command = findCommand(first);
    if (!command) return usageError("", Error(Error::Code::UnknownCommand).name(first));
    try {
        return runCommand(*command, std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const Error& e) {
        if (e.kind() != Error::Kind::Usage) throw;
        return usageError(command->name, e);
    }
}

}  // namespace

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {listCommand(),   checkCommand(), extractCommand(),
                                             renderCommand(), packCommand(),  playCommand(),
                                             portsCommand()};
    return all;
}

}  // namespace qvt::cli

int main(int argc, char** argv) {
    using namespace qvt::cli;
    initLocale();
    // qvt reports every failure itself, in the user's language.
    qvt::silenceSoundLibraryDiagnostics();
    try {
        const int status = run(std::vector<std::string>(argv + 1, argv + argc));
        if (std::fflush(stdout) != 0) {
            const int err = errno;
            std::fprintf(
                stderr, "qvt: %s\n",
                describe(qvt::Error(qvt::Error::Code::StdoutWriteFailed).systemError(err)).c_str());
            return kExitFailure;
        }
        return status;
    } catch (const Interrupted& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qvt: %s\n", tr("interrupted"));
        return kExitSignalBase + e.signal();
    } catch (const qvt::Error& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qvt: %s\n", describe(e).c_str());
        return e.kind() == qvt::Error::Kind::Usage ? kExitUsage : kExitFailure;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "qvt: %s\n", tr("out of memory"));
        return kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvt: %s\n", e.what());
        return kExitFailure;
    }
}
