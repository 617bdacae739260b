#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace qvt::cli {

// One subcommand of qvt: its name, its help and what runs it. run() returns the exit status and
// may throw qvt::Error (exit 2 for Kind::Usage, 1 otherwise) or Interrupted (128 + signal).
struct Command {
    std::string name;
    std::string summary;             // one line for "qvt --help"
    std::string help;                // the whole text of "qvt help NAME"
    std::vector<OptionDef> options;  // --help is added for every command
    size_t minArgs = 0;
    size_t maxArgs = 0;  // SIZE_MAX for "any number"
    int (*run)(const ParsedArgs& args) = nullptr;
};

const std::vector<Command>& commands();

Command listCommand();
Command checkCommand();
Command extractCommand();
Command packCommand();
Command renderCommand();
Command playCommand();
Command portsCommand();

}  // namespace qvt::cli
