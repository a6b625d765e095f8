// orbx420: the wireless utility. Until its main window is built, the program renders the windows
// that exist for review.
#include "render_windows.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char usage[] =
    "Usage: orbx420 --render DIR\n"
    "Writes every window of the utility that exists so far as PNG into DIR (made if missing),\n"
    "offscreen, with the English texts, and prints their paths.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--render") == 0)
        return orbx420::render_windows(argv[0], argv[2]);
    std::fputs(usage, stderr);
    return 2;
}
