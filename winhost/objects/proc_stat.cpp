#include "proc_stat.h"

#include "winhost/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

namespace winhost::detail {

namespace {

template <typename T>
std::optional<T> to_number(std::string_view text)
{
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> split_fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const auto blank = text.find_first_of(" \n");
        if (blank != 0)
            fields.push_back(text.substr(0, blank));
        if (blank == std::string_view::npos)
            break;
        text.remove_prefix(blank + 1);
    }
    return fields;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text)
{
    // "PID (COMM) STATE PPID ...": the name may hold blanks and parentheses, so it ends at the
    // last ')'.
    const auto open = text.find(" (");
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
        return std::nullopt;

    ProcStat stat;
    auto pid = to_number<pid_t>(text.substr(0, open));
    if (!pid || *pid <= 0)
        return std::nullopt;
    stat.pid = *pid;
    stat.comm = std::string(text.substr(open + 2, close - open - 2));

    // fields[0] is field 3 of the line (the state).
    const auto fields = split_fields(text.substr(close + 1));
    constexpr std::size_t state_at = 0, parent_at = 1, threads_at = 17, start_at = 19, exit_at = 49;
    if (fields.size() <= start_at || fields[state_at].size() != 1)
        return std::nullopt;
    stat.state = fields[state_at][0];
    auto parent = to_number<pid_t>(fields[parent_at]);
    auto threads = to_number<long>(fields[threads_at]);
    auto start = to_number<std::uint64_t>(fields[start_at]);
    if (!parent || !threads || !start)
        return std::nullopt;
    stat.parent = *parent;
    stat.threads = *threads;
    stat.start_time = *start;
    if (fields.size() > exit_at)
        stat.exit_status = to_number<int>(fields[exit_at]);
    return stat;
}

std::optional<ProcStat> read_proc_stat(pid_t pid)
{
    // read(2), not a stream: a process that ends while it is read fails the read with ESRCH,
    // which a stream iterator would throw from.
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    char buffer[4096];  // one line of at most 52 numbers and a 16-byte name
    std::size_t size = 0;
    while (size < sizeof buffer) {
        const ssize_t n = ::read(fd.get(), buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    return parse_proc_stat(std::string_view(buffer, size));
}

std::uint64_t own_start_time()
{
    // Cached per pid: a forked child is another process with its own start time.
    static thread_local pid_t cached_pid = 0;
    static thread_local std::uint64_t cached_start = 0;
    const pid_t self = ::getpid();
    if (cached_pid != self) {
        const auto stat = read_proc_stat(self);
        cached_start = stat ? stat->start_time : 0;
        cached_pid = self;
    }
    return cached_start;
}

bool process_alive(pid_t pid, std::uint64_t start_time)
{
    const auto stat = read_proc_stat(pid);
    return stat && stat->start_time == start_time && stat->state != 'Z' && stat->state != 'X';
}

}  // namespace winhost::detail
