// nivex-cli's help on a console: as wide as the console, broken between words, each description
// going on under its own start.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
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
        if (std::string(args[1]) != "--help") {  // laid out for this width already
            EXPECT_NE(narrow.str(), wide.str()) << args[1] << ": nothing was wider than the terminal";
        }
    }
}

// Started from Explorer, the help and the note under it fit the narrowest default console
// window, 80 x 25, the cursor's row included: the start doesn't scroll away. Nothing of it is
// lost: every command and option of the full help is named, and the exit codes.
TEST(CliTextWrap, ShortHelpAndDoubleClickNoteFitAConsoleWindowAndNameEverything)
{
    const volatile std::sig_atomic_t stop = 0;
    const auto help = [&](std::vector<const char*> args) {
        std::ostringstream out, err;
        EXPECT_EQ(RunCli(static_cast<int>(args.size()), args.data(), out, err, true, stop), 0);
        return out.str();
    };
    const std::string shortHelp = help({"nivex-cli", "--help"});
    const std::string screen = shortHelp + WrapToWidth(DoubleClickNote(), ShortHelpColumns);
    EXPECT_LE(std::count(screen.begin(), screen.end(), '\n') + 1, 25) << screen;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;

    const std::string all = help({"nivex-cli", "--help-all"});
    const std::size_t commands = all.find("\nSubcommands:");
    ASSERT_NE(commands, std::string::npos);
    std::vector<std::string> named;
    const std::string top = all.substr(0, commands);
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(top.begin(), top.end(), option); it != std::sregex_iterator(); ++it)
        named.push_back(it->str() + " ");
    ASSERT_FALSE(named.empty()) << "no option found in --help-all";
    const std::size_t options = named.size();
    std::istringstream rest(all.substr(commands));
    for (std::string line; std::getline(rest, line);)
        if (std::regex_match(line, std::regex("[a-z]+")))
            named.push_back("  " + line + " ");
    ASSERT_GT(named.size(), options) << "no command found in --help-all";
    for (const std::string code : {"0 done", "1 ", "2 usage", "3 ", "130 interrupted (Ctrl-C)", "143 "})
        named.push_back(code);
    const std::string flat = std::regex_replace(shortHelp, std::regex("\\s+"), " ") + " ";
    for (const std::string& name : named)
        EXPECT_NE((name.front() == ' ' ? shortHelp : flat).find(name), std::string::npos) << "'" << name << "'";
}
