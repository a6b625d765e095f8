// How bytes travel between the programs and orbx-hostd: the Unix socket's address, and the
// 12-byte header in front of every message (hostd_protocol.h declares the bodies). Both ends,
// the tests and the benchmarks frame and address through these, so the layout has one source.
#pragma once

#include "protocol/hostd_protocol.h"
#include "winhost/unique_fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace winhost::hostd {

// The address of the socket at `path`. sun_path holds only 107 bytes, and host roots under a
// deep temporary folder are longer: such a path is reached through a descriptor of its folder
// (/proc/self/fd/N/name), which `folder` keeps open while the address is in use. False when
// the folder cannot be opened or even that name does not fit.
inline bool socket_address(const std::filesystem::path& path, sockaddr_un& addr, UniqueFd& folder)
{
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    std::string name = path.string();
    if (name.size() >= sizeof addr.sun_path) {
        folder.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            return false;
        name = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + path.filename().string();
        if (name.size() >= sizeof addr.sun_path)
            return false;
    }
    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    return true;
}

// The header at the start of `bytes`; nullopt while fewer than its 12 bytes are there. The
// fields are not judged here: the reader checks length, code and flags against its own limits.
inline std::optional<FrameHeader> read_frame_header(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < sizeof(FrameHeader))
        return std::nullopt;
    FrameHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

// Appends a header as it stands (a test may announce a length it does not send).
inline void append_frame_header(Bytes& out, const FrameHeader& header)
{
    const auto* h = reinterpret_cast<const std::uint8_t*>(&header);
    out.insert(out.end(), h, h + sizeof header);
}

// Appends one message, header then body, to `out`.
inline void append_frame(Bytes& out, std::uint16_t code, std::uint32_t status,
                         std::span<const std::uint8_t> body)
{
    append_frame_header(out, {static_cast<std::uint32_t>(body.size()), code, 0, status});
    out.insert(out.end(), body.begin(), body.end());
}

// ORBX_HOSTD_TRACE set, and not to "0": both ends trace each request they pass.
inline bool tracing_requests()
{
    static const bool on = [] {
        const char* t = std::getenv("ORBX_HOSTD_TRACE");
        return t && *t && std::strcmp(t, "0") != 0;
    }();
    return on;
}

}  // namespace winhost::hostd
