#pragma once

// A SoundFont (SF2) written in the test: one short looped sample and a preset at each bank and
// program asked for, so that what a synth selects can be told apart from the SoundFonts it was
// given.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qvt::test {

struct TinyPreset {
    int bank = 0;
    int program = 0;
};

namespace tiny_sf2 {

using Bytes = std::vector<uint8_t>;

inline void le16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void le32(Bytes& out, uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}
inline void name(Bytes& out, const std::string& text, size_t size) {
    for (size_t i = 0; i < size; ++i) out.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}
inline Bytes riffChunk(const char* id, const Bytes& data) {
    Bytes out(id, id + 4);
    le32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2) out.push_back(0);
    return out;
}
inline Bytes riffList(const char* type, const std::vector<Bytes>& chunks) {
    Bytes data(type, type + 4);
    for (const Bytes& c : chunks) data.insert(data.end(), c.begin(), c.end());
    return riffChunk("LIST", data);
}

}  // namespace tiny_sf2

// The file's bytes; every preset plays the same instrument.
inline std::vector<uint8_t> tinySoundFont(const std::vector<TinyPreset>& presets) {
    using namespace tiny_sf2;
    constexpr uint32_t kFrames = 2000, kPadding = 46;  // the format's 46 zero frames after it
    Bytes smpl;
    for (uint32_t i = 0; i < kFrames; ++i)
        le16(smpl, uint16_t(int16_t(8000 * std::sin(2 * M_PI * 441.0 * i / 44100.0))));
    for (uint32_t i = 0; i < kPadding; ++i) le16(smpl, 0);

    Bytes ifil, isng, inam;
    le16(ifil, 2);
    le16(ifil, 1);
    name(isng, "EMU8000", 8);
    name(inam, "tiny", 6);

    Bytes phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
    for (size_t i = 0; i < presets.size(); ++i) {
        name(phdr, "p" + std::to_string(presets[i].bank) + ":" + std::to_string(presets[i].program),
             20);
        le16(phdr, uint32_t(presets[i].program));
        le16(phdr, uint32_t(presets[i].bank));
        le16(phdr, uint32_t(i));  // its bag
        le32(phdr, 0);
        le32(phdr, 0);
        le32(phdr, 0);
        le16(pbag, uint32_t(i));  // its generator
        le16(pbag, 0);
        le16(pgen, 41);  // instrument
        le16(pgen, 0);
    }
    name(phdr, "EOP", 20);
    le16(phdr, 0);
    le16(phdr, 0);
    le16(phdr, uint32_t(presets.size()));
    for (int i = 0; i < 3; ++i) le32(phdr, 0);
    le16(pbag, uint32_t(presets.size()));
    le16(pbag, 0);
    pmod.assign(10, 0);
    le32(pgen, 0);

    name(inst, "sine", 20);
    le16(inst, 0);
    name(inst, "EOI", 20);
    le16(inst, 1);
    le16(ibag, 0);
    le16(ibag, 0);
    le16(ibag, 2);
    le16(ibag, 0);
    imod.assign(10, 0);
    le16(igen, 54);  // sample modes: looped
    le16(igen, 1);
    le16(igen, 53);  // the sample, last as the format asks
    le16(igen, 0);
    le32(igen, 0);

    name(shdr, "sine", 20);
    le32(shdr, 0);
    le32(shdr, kFrames);
    le32(shdr, 100);
    le32(shdr, kFrames - 100);
    le32(shdr, 44100);
    shdr.push_back(69);  // A 440
    shdr.push_back(0);
    le16(shdr, 0);
    le16(shdr, 1);  // mono
    name(shdr, "EOS", 20);
    shdr.insert(shdr.end(), 26, 0);

    const Bytes body = riffList(
        "INFO", {riffChunk("ifil", ifil), riffChunk("isng", isng), riffChunk("INAM", inam)});
    const Bytes sdta = riffList("sdta", {riffChunk("smpl", smpl)});
    const Bytes pdta = riffList(
        "pdta", {riffChunk("phdr", phdr), riffChunk("pbag", pbag), riffChunk("pmod", pmod),
                 riffChunk("pgen", pgen), riffChunk("inst", inst), riffChunk("ibag", ibag),
                 riffChunk("imod", imod), riffChunk("igen", igen), riffChunk("shdr", shdr)});
    Bytes riff{'s', 'f', 'b', 'k'};
    for (const Bytes* part : {&body, &sdta, &pdta})
        riff.insert(riff.end(), part->begin(), part->end());
    return riffChunk("RIFF", riff);
}

}  // namespace qvt::test
