// Splitting command lines by the C runtime's rules and building them back.
#include "winhost/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace winhost;

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
    const char* line;
    Args expected;
};

TEST(CommandLine, SplitsByTheRuntimeRules)
{
    const SplitCase cases[] = {
        {"", {""}},
        {"prog", {"prog"}},
        {"prog a b  c", {"prog", "a", "b", "c"}},
        {"prog\ta\t\tb ", {"prog", "a", "b"}},
        {" prog a", {"", "prog", "a"}},  // a blank first: empty program name
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \"\"", {"prog", ""}},
        {"prog \"\" \"\" x", {"prog", "", "", "x"}},
        {"prog \"unclosed arg", {"prog", "unclosed arg"}},
        // backslashes: literal unless before a quote
        {"prog a\\b c\\\\d", {"prog", "a\\b", "c\\\\d"}},
        {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},  // 2n: n backslashes, quote toggles
        {"prog a\\\"b", {"prog", "a\"b"}},          // 2n+1: n backslashes, literal quote
        {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},    // 3 -> 1 and a literal quote
        {"prog \"a\\\\\"", {"prog", "a\\"}},        // backslash ending a quoted argument
        {"prog \"C:\\Program Files\\\\\" x", {"prog", "C:\\Program Files\\", "x"}},
        // "" inside quotes: a literal quote, quoting goes on
        {"prog \"a\"\"b c\"", {"prog", "a\"b c"}},
        {"prog \"\"\"\"\"\"", {"prog", "\"\""}},
        {"prog a\"\"b", {"prog", "ab"}},  // outside quotes "" is an empty quoted part
        // the program name: quotes group, backslashes are plain
        {"\"C:\\Program Files\\App\\app.exe\" -x", {"C:\\Program Files\\App\\app.exe", "-x"}},
        {"\"C:\\dir\\\" arg", {"C:\\dir\\", "arg"}},
        {"C:\\a\\\"b c\" d", {"C:\\a\\b c", "d"}},
        {"\"\" arg", {"", "arg"}},
        // only space and tab separate
        {"prog a\nb\rc\vd", {"prog", "a\nb\rc\vd"}},
        {"orbx420.exe  \\Z", {"orbx420.exe", "\\Z"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CommandLineToArgv(c.line), c.expected);
    }
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"a\\b\\", "a\\b\\"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"q\"", "\"q\\\"\""},
        {"dir\\ ", "\"dir\\ \""},
        {"end\\\\ x\\", "\"end\\\\ x\\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& [argument, quoted] : cases) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(quote_argument(argument), quoted);
    }
}

TEST(CommandLine, BuiltLinesSplitBackToTheirArguments)
{
    const std::vector<Args> cases = {
        {"prog"},
        {""},
        {"C:\\Program Files\\x.exe", "a b", ""},
        {"p", "\"", "\\", "\\\\", "\\\"", "a\\\\\"b", "x\\ ", "tab\tin", "", ""},
        {"p", "$(echo hi)", "; rm -rf /", "`x`", "a|b", "%PATH%", "'single'"},
        {"p", "new\nline", "trailing\\"},
    };
    for (const Args& args : cases) {
        const auto line = make_command_line(args);
        ASSERT_TRUE(line.has_value());
        SCOPED_TRACE(*line);
        EXPECT_EQ(CommandLineToArgv(*line), args);
    }
}

TEST(CommandLine, ImpossibleLinesAreRefused)
{
    EXPECT_FALSE(make_command_line(Args{}).has_value());
    EXPECT_FALSE(make_command_line(Args{"pro\"g", "a"}).has_value());
    EXPECT_FALSE(make_command_line(Args{"prog", std::string("a\0b", 3)}).has_value());
}

}  // namespace
