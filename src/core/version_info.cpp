#include "qvt/core/version_info.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "version_file.h"

namespace qvt {

using version::Le16;
using version::Le32;

VerInfo::VerInfo() : VerInfo("/proc/self/exe") {}

VerInfo::VerInfo(const std::string& path) {
    Reset();
    SetFileName(path);
}

void VerInfo::SetFileName(const std::string& path) {
    ModulePath = path;
    ReadVersionInfo();
}

void VerInfo::Reset() {
    FixedInfo = VS_FIXEDFILEINFO{};
    Language = 0;
    CodePage = 0;
    for (std::string& value : StringValues) value.clear();
    LastError = 0;
}

void VerInfo::ReadVersionInfo() {
    Reset();
    uint32_t handle = 0;
    const uint32_t size = GetFileVersionInfoSize(ModulePath, handle);
    if (size == 0) {
        LastError = GetVersionLastError();
        return;
    }
    // Exactly the reported size; released on every way out of this function.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer) {
        LastError = ENOMEM;
        return;
    }
    if (!GetFileVersionInfo(ModulePath, handle, size, buffer.get())) {
        LastError = GetVersionLastError();
        return;
    }

    const void* value = nullptr;
    uint32_t length = 0;
    if (!VerQueryValue(buffer.get(), "\\", &value, &length)) {
        LastError = GetVersionLastError();
        return;
    }
    // A root value too short to be a VS_FIXEDFILEINFO counts as missing.
    if (length < sizeof(VS_FIXEDFILEINFO)) {
        LastError = ENODATA;
        return;
    }
    const auto* words = static_cast<const uint8_t*>(value);
    uint32_t fixed[13];
    for (size_t i = 0; i < 13; ++i) fixed[i] = Le32(words + 4 * i);
    std::memcpy(&FixedInfo, fixed, sizeof FixedInfo);

    if (!VerQueryValue(buffer.get(), "\\VarFileInfo\\Translation", &value, &length)) {
        LastError = GetVersionLastError();
        return;
    }
    if (length < 4) {  // not even one language and code page pair
        LastError = ENODATA;
        return;
    }
    const auto* pair = static_cast<const uint8_t*>(value);
    Language = Le16(pair);
    CodePage = Le16(pair + 2);

    static const char kHex[] = "0123456789ABCDEF";
    std::string table;
    for (uint16_t word : {Language, CodePage}) {
        for (int shift = 12; shift >= 0; shift -= 4) table += kHex[(word >> shift) & 0xF];
    }
    for (size_t i = 0; i < kStringCount; ++i) {
        const std::string path = "\\StringFileInfo\\" + table + "\\" + StringKeys[i];
        if (VerQueryValue(buffer.get(), path, &value, &length)) {
            StringValues[i] = static_cast<const char*>(value);
        }
    }
    buffer.reset();
    LastError = GetVersionLastError();
}

std::string VerInfo::GetVersionText() const {
    const uint32_t ms = FixedInfo.dwProductVersionMS;
    const uint32_t ls = FixedInfo.dwProductVersionLS;
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
           std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

}  // namespace qvt
