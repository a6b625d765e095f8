// The protocol driver's image as the program carries it, and the program's string table.
#include "izelprot.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace izelprot {

namespace {

using winhost::VS_FIXEDFILEINFO;

// Version of the driver this installer carries.
constexpr VS_FIXEDFILEINFO driverVersion =
    winhost::make_fixed_file_info(5, 1, 0, 0, winhost::VFT_DRV);

// The image: a header, the version record (4-byte aligned, as the version reader scans) and a
// tail, so that the record is inside the file and not at its edge.
struct DriverImage {
    char header[64];
    VS_FIXEDFILEINFO version;
    char tail[60];
};
static_assert(offsetof(DriverImage, version) % 4 == 0);

constexpr DriverImage driverImage = {
    "QVEPROT5 NDIS protocol driver (simulated kernel image)",
    driverVersion,
    "The device object \\\\.\\QVEPROT5 is served while loaded.",
};

const std::array<std::uint8_t, sizeof(DriverImage)>& imageBytes()
{
    static const auto bytes = [] {
        std::array<std::uint8_t, sizeof(DriverImage)> out{};
        std::memcpy(out.data(), &driverImage, sizeof driverImage);
        return out;
    }();
    return bytes;
}

constexpr zelutils::StringResource strings[] = {
    {IDS_DRIVER_FILE, "QVEPROT5.SYS"},
    {IDS_SERVICE_NAME, "QVEPROT5"},
    {IDS_SERVICE_DISPLAY_NAME, "Zelta Networks Protocol Driver"},
};

}  // namespace

const zelutils::ResourceModule& izelprotResources()
{
    static const zelutils::BinaryResource binaries[] = {
        {RT_PROTOCOLDRIVER, IDR_PROTOCOLDRIVER, imageBytes()},
    };
    static const zelutils::ResourceModule module(strings, binaries);
    return module;
}

VS_FIXEDFILEINFO carriedDriverVersion()
{
    return driverVersion;
}

}  // namespace izelprot
