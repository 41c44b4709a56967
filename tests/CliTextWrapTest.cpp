// nivex-cli's help on a console: as wide as the console, broken between words, each description
// going on under its own start.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/Runner.h"
#include "cli/TextWrap.h"

using namespace nivex;

namespace {

std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

}  // namespace

TEST(CliTextWrap, LinesBreakBetweenWordsUnderTheirDescription)
{
    struct Case {
        const char* What;
        std::string Text;
        int Columns;
        std::string Wrapped;
    };
    const Case cases[] = {
        {"fits: as it is", "short line\n  --x  two\n", 20, "short line\n  --x  two\n"},
        {"no width known", std::string(300, 'a') + " b", 0, std::string(300, 'a') + " b"},
        {"too narrow to wrap", "one two three four five six", 19, "one two three four five six"},
        {"plain text at the last blank that fits, one column spare", "one two three four five six seven", 20,
         "one two three four\nfive six seven"},
        {"a description goes on under its start", "  --timeout FLOAT   seconds to wait for a reply", 32,
         "  --timeout FLOAT   seconds to\n" + std::string(20, ' ') + "wait for a\n" + std::string(20, ' ') + "reply"},
        {"an indented line goes on under its indent", "    alpha beta gamma delta epsilon", 20,
         "    alpha beta\n    gamma delta\n    epsilon"},
        {"a word longer than the room is cut", "x " + std::string(30, 'w'), 20,
         "x\n" + std::string(19, 'w') + "\n" + std::string(11, 'w')},
        {"letters past ASCII count as one column each", "\xd0\x9f\xd0\x9e\xd0\xa0\xd0\xa2 one two three four five", 20,
         "\xd0\x9f\xd0\x9e\xd0\xa0\xd0\xa2 one two three\nfour five"},
        {"a description that would have less than ten columns goes on under the line's indent",
         "  --a-very-long-option-name-here  its description runs on", 40,
         "  --a-very-long-option-name-here  its\n  description runs on"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrapToWidth(c.Text, c.Columns), c.Wrapped) << c.What;
}

// On an 80-column terminal every line of every help fits, and not a word is lost or split.
TEST(CliTextWrap, EveryHelpFitsATerminalWordForWord)
{
    const volatile std::sig_atomic_t stop = 0;
    for (const std::vector<const char*>& args : std::vector<std::vector<const char*>>{
             {"nivex-cli", "--help"}, {"nivex-cli", "--help-all"}, {"nivex-cli", "upload", "--help"}}) {
        std::ostringstream wide, wideErr, narrow, narrowErr;
        ASSERT_EQ(RunCli(static_cast<int>(args.size()), args.data(), wide, wideErr, false, stop), 0);
        ASSERT_EQ(RunCli(static_cast<int>(args.size()), args.data(), narrow, narrowErr, true, stop), 0);
        std::istringstream lines(narrow.str());
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 79u) << args[1] << ": " << line;
        EXPECT_EQ(Words(narrow.str()), Words(wide.str())) << args[1];
        EXPECT_NE(narrow.str(), wide.str()) << args[1] << ": nothing was wider than the terminal";
    }
}
