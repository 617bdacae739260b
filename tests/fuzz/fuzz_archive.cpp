// The archive reader on any file: the index, then every song copied out and read as the player
// and qvt read it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"
#include "qvt/core/song_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("archive", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    try {
        const auto stream = qvt::ArchiveStream::open("/proc/self/fd/" + std::to_string(fd));
        const std::vector<qvt::SongEntry> table = qvt::readSongTable(*stream);
        for (size_t i = 0; i < table.size(); ++i) {
            std::vector<uint8_t> song;
            try {
                qvt::copySong(*stream, table[i], int(i) + 1, [&](const uint8_t* p, size_t n) {
                    song.insert(song.end(), p, p + n);
                });
                qvt::checkMidiPrefix(song.data(), song.size() / 2, song.size());
                qvt::parseMidiFile(song);
            } catch (const qvt::Error&) {
            }
        }
    } catch (const qvt::Error&) {
    }
    close(fd);
    return 0;
}
