// driver_file: writes the stand-in for the adapter's network driver file, "qvlix30U.sys", which
// the About page reads beside the utility. The simulated machine plays the driver itself; the
// file only carries the driver's version record.
//   driver_file OUTPUT
#include "winhost/version.h"

#include <cstdio>
#include <fstream>

namespace {

// A header, the record at an offset that is a multiple of 4, and a tail after it.
struct DriverFile {
    char header[64];
    winhost::VS_FIXEDFILEINFO version;
    char tail[60];
};
static_assert(offsetof(DriverFile, version) % 4 == 0);

constexpr DriverFile kDriverFile = {
    "qvlix30U NDIS miniport driver (played by orbx-hostd)",
    winhost::make_fixed_file_info(3, 1, 0, 12, winhost::VFT_DRV),
    "VENTORA ORBX420 Wireless USB 2.0 Adapter",
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("Usage: driver_file OUTPUT\n", stderr);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&kDriverFile), sizeof kDriverFile);
    out.close();
    if (!out) {
        std::fprintf(stderr, "driver_file: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
