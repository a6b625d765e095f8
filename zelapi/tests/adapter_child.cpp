// A process that takes an adapter under management when told to. It attaches the library in its
// own process with a device that binds the adapter named on the command line, and lists (which
// notes the adapter in the shared table).
//
//   zelapi_adapter_child <NetCfgInstanceId> <folder>
//
// Prints "ready" after the listing; on the input line "connect" connects by description and
// prints "result N" and the error lines it logged as "log: ..."; ends at the end of its input.
#include "fake_aegis.h"
#include "fake_device.h"

#include "zelapi/library.h"
#include "zelapi/zelapi.h"

#include "winhost/debug.h"
#include "winhost/memory.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string id = argv[1];
    std::mutex lock;
    std::vector<std::string> lines;
    winhost::set_debug_sink([&](std::string_view text) {
        std::lock_guard guard(lock);
        lines.emplace_back(text);
    });
    auto aegis = std::make_shared<FakeAegis>();
    aegis->addAdapter({0, 0, 0, 0, 0, 0}, "Scripted adapter");
    zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), argv[2], fakeSupplicant(aegis));
    auto device = std::make_shared<FakeDevice>();
    device->addAdapter(id);
    zelapi::library().useDevice(device);

    const char* ids[] = {".*"};
    tZELAPI_ADAPTER_DESCRIPTION* block = nullptr;
    uint32_t count = 0;
    if (zelListAdapters(ids, 1, &block, &count) != 0 || count != 1)
        return 3;
    winhost::GlobalFree(block);
    std::cout << "ready" << std::endl;

    for (std::string command; std::getline(std::cin, command);) {
        if (command != "connect")
            continue;
        {
            std::lock_guard guard(lock);
            lines.clear();
        }
        tZELAPI_ADAPTER_DESCRIPTION description{};
        description.m_dwSize = sizeof description;
        std::strncpy(description.m_lpszNetCfgInstanceId, id.c_str(), sizeof description.m_lpszNetCfgInstanceId - 1);
        const int result = zelConnectByDescription(&description);
        std::lock_guard guard(lock);
        // Lines as the default format writes them: "0x<thread>: " first.
        for (const auto& line : lines) {
            const std::size_t error = line.find("Error: ");
            if (error != std::string::npos)
                std::cout << "log: " << line.substr(error, line.find_last_not_of('\n') + 1 - error) << "\n";
        }
        std::cout << "result " << result << std::endl;
    }
    zelapi::detachLibrary(true);
    winhost::set_debug_sink({});
    return 0;
}
