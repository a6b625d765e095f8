// libradioctl.so in a program of its own against the built-in scenario: the adapter bound, the
// networks of the scenario surveyed, an open and a WEP network joined, the link read.
#include "testing/paths.h"
#include "testing/radio_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace hostd_test {
namespace {

class RadioctlEndToEnd : public RadioTest {
protected:
    std::string run()
    {
        std::string output;
        FILE* pipe = ::popen((std::string(orbx_testing::built("radioctl_e2e_probe")) + " 2>/dev/null").c_str(), "r");
        if (!pipe) {
            ADD_FAILURE() << "cannot start the probe";
            return output;
        }
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        EXPECT_EQ(::pclose(pipe), 0) << output;
        return output;
    }
};

bool hasLine(const std::string& output, const std::string& line)
{
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);)
        if (l == line)
            return true;
    return false;
}

TEST_F(RadioctlEndToEnd, DefaultScenarioThroughTheLibrary)
{
    std::ifstream file(orbx_testing::source_path("data/default-scenario.json"));
    load(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
    const std::string out = run();
    const std::set<std::string> expected = {
        "adapters 1",
        "unplugged 0",
        "mac 00:1D:5E:42:00:01",
        "scan 1",
        "survey 10",
        "network CoffeeHouse 6 2 0 0x00 0",
        "network Library 1 1 1 0x00 0",
        "network Warehouse 4 1 1 0x00 0",
        "network HomeWPA 11 2 1 0x02 2",
        "network OfficeWPA2 1 2 1 0x40 2",
        "network CorpNet 6 2 1 0x40 2",
        "network - 3 2 1 0x22 2",  // the hidden network with WPA and RSN elements, group TKIP
        "open 1",
        "link 1 1 CoffeeHouse 02:C0:FF:EE:00:01",
        "security 1 0",
        "band 2",
        "signal 88",
        "wep 1",
        "link 1 1 Library 02:11:B7:00:00:01",
        "security 0 2",
        "band 1",
        "done",
    };
    for (const std::string& line : expected)
        EXPECT_TRUE(hasLine(out, line)) << "missing \"" << line << "\" in:\n" << out;
    EXPECT_NE(out.find("stats "), std::string::npos);
}

}  // namespace
}  // namespace hostd_test
