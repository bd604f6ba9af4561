// The settings file reader, on a file holding the input.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "deliverable_settings_file.h"

namespace {

// One file per process, written again for every input and removed at exit.
struct InputFile {
    std::string path;
    InputFile() {
        char name[] = "/tmp/tunvexa-fuzz-settings-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        path = name;
    }
    ~InputFile() { ::unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const InputFile file;
    std::ofstream(file.path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    try {
        readDeliverableSettingsFile(file.path);
    } catch (const DeliverableSettingsError&) {
    }
    return 0;
}
