#include "preset_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "qvt/core/error.h"

namespace qvt {

void PresetMap::add(int bank, int program) {
    if (bank < 0 || bank > kDrumBank || program < 0 || program >= kPrograms) return;
    bits_.set(size_t(bank) * kPrograms + size_t(program));
}

bool PresetMap::has(int bank, int program) const {
    if (bank < 0 || bank > kDrumBank || program < 0 || program >= kPrograms) return false;
    return bits_.test(size_t(bank) * kPrograms + size_t(program));
}

int PresetMap::missingGmTones() const {
    int missing = 0;
    for (int program = 0; program < kPrograms; ++program) missing += has(0, program) ? 0 : 1;
    return missing;
}

PresetMap PresetMap::of(fluid_synth_t* synth) {
    PresetMap map;
    const int fonts = fluid_synth_sfcount(synth);
    for (int i = 0; i < fonts; ++i) {
        fluid_sfont_t* font = fluid_synth_get_sfont(synth, unsigned(i));
        if (!font) continue;
        fluid_sfont_iteration_start(font);
        while (fluid_preset_t* preset = fluid_sfont_iteration_next(font))
            map.add(fluid_preset_get_banknum(preset), fluid_preset_get_num(preset));
    }
    return map;
}

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A SoundFont file's chunks, read by position: the sample data, nearly all of the file, is
// skipped.
class RiffReader {
public:
    explicit RiffReader(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) fail();
    }
    ~RiffReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    RiffReader(const RiffReader&) = delete;
    RiffReader& operator=(const RiffReader&) = delete;

    uint64_t size() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) fail();
        return uint64_t(st.st_size);
    }
    void read(uint64_t at, void* into, size_t size) const {
        if (::pread(fd_, into, size, off_t(at)) != ssize_t(size)) fail();
    }
    // The chunk named `id` among the chunks from `at` to `end`: where its data starts and how
    // long it is.
    std::pair<uint64_t, uint32_t> find(uint64_t at, uint64_t end, const char* id,
                                       const char* listType = nullptr) const {
        while (at + 8 <= end) {
            std::array<uint8_t, 12> head{};
            read(at, head.data(), 8);
            const uint32_t size = le32(head.data() + 4);
            if (at + 8 + size > end) break;
            if (std::memcmp(head.data(), id, 4) == 0) {
                if (!listType) return {at + 8, size};
                if (size >= 4) {
                    read(at + 8, head.data() + 8, 4);
                    if (std::memcmp(head.data() + 8, listType, 4) == 0) return {at + 12, size - 4};
                }
            }
            at += 8 + size + (size & 1);
        }
        fail();
    }
    [[noreturn]] void fail() const { throw Error(Error::Code::SoundFontLoadFailed).path(path_); }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

PresetMap PresetMap::read(const std::string& path) {
    const RiffReader file(path);
    std::array<uint8_t, 12> head{};
    file.read(0, head.data(), head.size());
    if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "sfbk", 4) != 0)
        file.fail();
    // A file cut short is refused here, as FluidSynth refuses it, although the presets' headers
    // may lie before the cut.
    const uint64_t end = 8 + uint64_t(le32(head.data() + 4));
    if (file.size() < end) file.fail();
    const auto [pdta, pdtaSize] = file.find(12, end, "LIST", "pdta");
    const auto [phdr, phdrSize] = file.find(pdta, pdta + pdtaSize, "phdr");
    // 38 bytes a preset: a name of 20, program, bank, ...; the last one ends the list.
    constexpr uint32_t kRecord = 38;
    if (phdrSize % kRecord != 0 || phdrSize < kRecord) file.fail();
    PresetMap map;
    std::array<uint8_t, kRecord> record{};
    for (uint32_t i = 0; i + 1 < phdrSize / kRecord; ++i) {
        file.read(phdr + uint64_t(i) * kRecord, record.data(), kRecord);
        map.add(record[22] | record[23] << 8, record[20] | record[21] << 8);
    }
    return map;
}

PresetChoice resolveTone(const PresetMap& presets, int bank, int program, bool subCapital) {
    if (presets.has(bank, program)) return {bank, program, PresetFallback::None};
    const int subBank = bank & ~7;
    if (subCapital && subBank != bank && subBank != 0 && presets.has(subBank, program))
        return {subBank, program, PresetFallback::SubCapital};
    if (presets.has(0, program)) return {0, program, PresetFallback::Capital};
    return {bank, program, PresetFallback::Missing};
}

PresetChoice resolveKit(const PresetMap& presets, int kit) {
    constexpr int drums = PresetMap::kDrumBank;
    if (presets.has(drums, kit)) return {drums, kit, PresetFallback::None};
    const int subKit = kit & ~7;
    if (subKit != kit && subKit != 0 && presets.has(drums, subKit))
        return {drums, subKit, PresetFallback::SubCapital};
    if (presets.has(drums, 0)) return {drums, 0, PresetFallback::Capital};
    return {drums, kit, PresetFallback::Missing};
}

}  // namespace qvt
