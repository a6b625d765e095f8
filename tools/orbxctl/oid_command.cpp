// orbxctl oid: one raw OID query or set through the chipset library, for diagnosis.
#include "commands.h"
#include "machine.h"
#include "output.h"

#include <cstdio>
#include <vector>

namespace orbxctl {

namespace {

// The most a query may ask for; the driver's bytes-needed count is not trusted beyond it.
constexpr std::uint32_t max_query_bytes = 1u << 20;

// Builds the failure text from the library's result code and its name. The name is copied into a
// std::string because zelapi_result_text returns a string_view that need not end in a zero.
// snprintf cuts a long text to the 160-byte buffer.
[[noreturn]] void refused(const char* what, std::uint32_t oid, int result)
{
    char text[160];
    std::snprintf(text, sizeof text, "the %s of 0x%08X failed: %s (result %d)", what, oid,
                  std::string(zelapi_result_text(result)).c_str(), result);
    throw Failure(text);
}

void print_answer(std::uint32_t oid, const std::vector<std::uint8_t>& buffer)
{
    std::printf("OID 0x%08X: %zu bytes\n", oid, buffer.size());
    const std::string dump = hex_dump(buffer);
    std::fwrite(dump.data(), 1, dump.size(), stdout);
}

// An explicit LENGTH is used once, with no retry. Without LENGTH, the size starts at the --data
// length, which is 0 when --data is not given.
int query(const ParsedArgs& parsed)
{
    parsed.expect_operands(2, 3);
    const std::uint32_t oid = parse_oid(parsed.operands()[1]);
    const bool sized = parsed.operands().size() == 3;
    std::uint32_t length = 0;
    if (sized)
        length = static_cast<std::uint32_t>(
            parse_integer(parsed.operands()[2], 0, max_query_bytes, "LENGTH"));
    const std::vector<std::uint8_t> data =
        parse_hex_bytes(parsed.value("--data"), "the --data bytes");
    if (data.size() > max_query_bytes)
        throw UsageError("the --data bytes are larger than 1 MiB");

    Session session;
    const RadioApi& api = session.api();
    // Without a length the driver is asked with an empty buffer first: it answers with the size
    // its answer takes, so the dump shows exactly that much.
    std::uint32_t size = sized ? length : static_cast<std::uint32_t>(data.size());
    // Makes at most four attempts, and each pass rebuilds the buffer so the --data bytes sit at
    // its start whatever the size. Example: with no LENGTH and no --data the size starts at 0. If
    // the driver answers BAD_BUFFER_LENGTH with needed 24, the second pass asks with 24 bytes and
    // prints a 24-byte dump.
    for (int attempt = 0;; ++attempt) {
        std::vector<std::uint8_t> buffer(std::max<std::size_t>(size, data.size()), 0);
        std::copy(data.begin(), data.end(), buffer.begin());
        // The buffer is cut to the size passed to the driver, which drops any --data bytes beyond
        // an explicit LENGTH. It is kept at least one byte long, so data() points into an
        // allocation even for size 0.
        buffer.resize(std::max<std::size_t>(size, 1));
        std::uint32_t needed = 0;
        const int result = api.zelIssueQueryOid(oid, buffer.data(), size, &needed);
        buffer.resize(size);
        if (result == ZELAPI_SUCCESS) {
            print_answer(oid, buffer);
            return 0;
        }
        // Gives up unless the driver asked for more room. The other cases are another error, a
        // caller-fixed LENGTH, the fourth attempt, or a needed count no larger than what was sent,
        // since retrying that would repeat the same call.
        if (result != ZELAPI_BAD_BUFFER_LENGTH || sized || attempt == 3 || needed <= size)
            refused("query", oid, result);
        if (needed > max_query_bytes)
            throw Failure("the driver asks for " + std::to_string(needed) +
                          " bytes, more than the 1 MiB orbxctl accepts");
        size = needed;
    }
}

int set(const ParsedArgs& parsed)
{
    parsed.expect_operands(2, 3);
    const std::uint32_t oid = parse_oid(parsed.operands()[1]);
    std::vector<std::uint8_t> data;
    if (parsed.operands().size() == 3)
        data = parse_hex_bytes(parsed.operands()[2], "HEX");
    if (data.size() > max_query_bytes)
        throw UsageError("HEX is larger than 1 MiB");
    Session session;
    // With no HEX, the library gets a null pointer and a length of 0.
    const int result = session.api().zelIssueSetOid(oid, data.empty() ? nullptr : data.data(),
                                                    static_cast<std::uint32_t>(data.size()));
    if (result != ZELAPI_SUCCESS)
        refused("set", oid, result);
    std::printf("OID 0x%08X set with %zu bytes.\n", oid, data.size());
    return 0;
}

}  // namespace

int oid_command(Args args)
{
    static constexpr OptionSpec specs[] = {{"--data", true}};
    const ParsedArgs parsed(args, specs);
    if (parsed.operands().empty())
        throw UsageError("query or set?");
    const std::string_view action = parsed.operands()[0];
    if (action == "query")
        return query(parsed);
    // This check comes after query is dispatched, so --data is refused for set and for an unknown
    // action alike.
    if (parsed.has("--data"))
        throw UsageError("--data goes with query");
    if (action == "set")
        return set(parsed);
    throw UsageError("unknown action \"" + std::string(action) + "\" (query or set)");
}

}  // namespace orbxctl
