// The version-resource reader on any program file: ELF and PE images, whole or cut.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "qvt/core/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("program", 0);
    if (fd < 0) return 0;
    if (size == 0 || write(fd, data, size) == ssize_t(size)) {
        const qvt::VerInfo info("/proc/self/fd/" + std::to_string(fd));
        (void)info.GetVersionText();
    }
    close(fd);
    return 0;
}
