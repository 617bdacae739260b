#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvt/core/song_archive.h"

// Builds song archives as bytes: the index, then each song back to back.
inline std::vector<uint8_t> archiveOf(const std::vector<std::vector<uint8_t>>& songs,
                                      uint8_t leading = 0) {
    std::vector<qvt::SongEntry> table;
    uint32_t offset = uint32_t(1 + songs.size() * qvt::kSongEntrySize);
    for (const auto& song : songs) {
        table.push_back({leading, offset, uint32_t(song.size())});
        offset += uint32_t(song.size());
    }
    std::vector<uint8_t> bytes = qvt::encodeSongTable(table);
    for (const auto& song : songs) bytes.insert(bytes.end(), song.begin(), song.end());
    return bytes;
}

// Bytes that begin like a MIDI file; enough for the archive's own checks.
inline std::vector<uint8_t> fakeSong(size_t size, uint8_t fill) {
    std::vector<uint8_t> song(size < 4 ? 4 : size, fill);
    song[0] = 'M';
    song[1] = 'T';
    song[2] = 'h';
    song[3] = 'd';
    return song;
}
