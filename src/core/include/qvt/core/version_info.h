#pragma once

// Version resources: the binary VS_VERSIONINFO block of a program file, read from our own ELF
// executables (section ".qvt_version", see cmake/VersionResource.cmake) and from Windows PE
// executables and DLLs (32- and 64-bit, resource type 16), through small equivalents of the
// Windows version services, and the VerInfo reader built on them.
//
// Error codes. The services keep a thread-local error code, errno-style, that every call sets:
// 0 when it succeeds, otherwise one of
//   ENOENT, EACCES, EISDIR, ENOTDIR, ELOOP, ENAMETOOLONG, EIO, ...
//           the file could not be opened or read (the code open/pread gave; an empty path
//           gives ENOENT)
//   ENODATA the file has no version resource (neither ELF with our section nor PE with one),
//           or the block has no value under the path asked for (or an empty one)
//   EBADMSG the file or its version data is malformed: a length or offset that points outside
//           its container, a child that runs past its parent, a key without its terminator,
//           a missing "VS_VERSION_INFO" key or a wrong VS_FIXEDFILEINFO signature, an ELF file
//           with more than 65536 section headers
//   EFBIG   the version resource is larger than kMaxVersionResourceSize
//   ERANGE  the buffer given to GetFileVersionInfo is smaller than the data needs
//   EINVAL  a null pointer where one is required
//   ENOMEM  no memory for the version data
// VerInfo::LastError records these codes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvt {

// The root value of the version data, as Windows defines it.
struct VS_FIXEDFILEINFO {
    uint32_t dwSignature = 0;  // 0xFEEF04BD
    uint32_t dwStrucVersion = 0;
    uint32_t dwFileVersionMS = 0;
    uint32_t dwFileVersionLS = 0;
    uint32_t dwProductVersionMS = 0;
    uint32_t dwProductVersionLS = 0;
    uint32_t dwFileFlagsMask = 0;
    uint32_t dwFileFlags = 0;
    uint32_t dwFileOS = 0;
    uint32_t dwFileType = 0;
    uint32_t dwFileSubtype = 0;
    uint32_t dwFileDateMS = 0;
    uint32_t dwFileDateLS = 0;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO is thirteen 32-bit words");

inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// Resources larger than this are refused (EFBIG) rather than allocated. A well-formed block is
// at most 65535 bytes, since its length is a 16-bit word.
inline constexpr uint32_t kMaxVersionResourceSize = 1024 * 1024;

// The code the last version service call on this thread left: 0 for success.
uint32_t GetVersionLastError();

// Size of the buffer that GetFileVersionInfo needs for the file's version data, or 0 on failure
// (see GetVersionLastError). `handle` is set to 0; it exists for the call's familiar shape.
uint32_t GetFileVersionInfoSize(const std::string& path, uint32_t& handle);

// Reads the file's version data into `buffer` of `size` bytes, as the size query asked for.
// The data is checked through (every length against its container) before it counts as read,
// and UTF-8 copies of its texts are kept in the buffer, after the block itself.
bool GetFileVersionInfo(const std::string& path, uint32_t handle, uint32_t size, void* buffer);

// Finds a value in a buffer that GetFileVersionInfo filled. `subBlock` is a path of keys
// separated by "\" (compared without regard to ASCII case):
//   "\"                               the VS_FIXEDFILEINFO root value (binary)
//   "\VarFileInfo\Translation"        pairs of 16-bit language and code page (binary)
//   "\StringFileInfo\041103A4\Key"    a string value, given as NUL-terminated UTF-8
// `*value` points into the buffer; `*len` is the byte count of a binary value, or of a text
// including its terminating NUL.
bool VerQueryValue(const void* block, const std::string& subBlock, const void** value,
                   uint32_t* len);

// Reads the version resource of a program file and keeps what it found. Every outcome is told by
// the fields; nothing is thrown and nothing is shown.
class VerInfo {
public:
    static constexpr size_t kStringCount = 12;
    static constexpr std::array<const char*, kStringCount> StringKeys = {
        "ProductName",  "ProductVersion", "OriginalFilename", "FileDescription",
        "FileVersion",  "CompanyName",    "LegalCopyright",   "LegalTrademarks",
        "InternalName", "PrivateBuild",   "SpecialBuild",     "Comments",
    };

    // Reads the running program itself. ModulePath becomes "/proc/self/exe": that name reaches
    // the file we were started from even after it has been replaced or removed.
    VerInfo();
    // Reads the given file instead.
    explicit VerInfo(const std::string& path);

    // Remembers the path, then reads it.
    void SetFileName(const std::string& path);
    // Reads ModulePath into the fields, from a clean start. Each step that fails records the
    // service's code in LastError and ends the read: the size query, the allocation (ENOMEM),
    // the data read, the root value (ENODATA when shorter than VS_FIXEDFILEINFO), the
    // translation (ENODATA when shorter than one pair; FixedInfo stays filled). A string key that
    // is missing leaves its value empty and does not end the read. After a full read LastError
    // is what the last service call left, the query of "Comments": 0, or ENODATA when the
    // table lacks that key. (The buffer needs no locking here, so there is no lock step.)
    void ReadVersionInfo();
    // Clears every field but ModulePath.
    void Reset();
    // The fixed product version as "major.minor.release.build"; "0.0.0.0" when nothing was read.
    std::string GetVersionText() const;

    std::string ModulePath;
    VS_FIXEDFILEINFO FixedInfo;
    uint16_t Language = 0;
    uint16_t CodePage = 0;
    std::array<std::string, kStringCount> StringValues;  // UTF-8, in the order of StringKeys
    uint32_t LastError = 0;
};

}  // namespace qvt
