#pragma once

#include <string>

namespace qvt {

// The name proposed for a song saved as a MIDI file: the file-name part of the archive path (what
// follows the last "/"), without its last extension (the text from its last "." on), then "_",
// the song number (1-based) and ".mid". "Songs.old.qvt", 3 gives "Songs.old_3.mid"; ".qvt", 1
// gives "_1.mid". The window's Save as MIDI and the command-line tool both use this rule.
std::string proposedMidiName(const std::string& archivePath, int songNumber);

}  // namespace qvt
