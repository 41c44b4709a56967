#include "cli/TextWrap.h"

#include <vector>

namespace nivex {

namespace {

constexpr int NarrowestWrapped = 20;

// Where each character of a UTF-8 line begins.
std::vector<std::size_t> CharacterStarts(const std::string& line)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < line.size(); ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    return starts;
}

// The column the rest of a broken line starts at: where a description begins after two or more
// blanks ("  --timeout FLOAT   seconds to wait..."), else the line's own indent; never so far
// right that little room is left.
std::size_t HangingIndent(const std::string& line, std::size_t most)
{
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos)
        return 0;
    std::size_t hang = indent;
    if (const std::size_t gap = line.find("  ", indent); gap != std::string::npos) {
        const std::size_t text = line.find_first_not_of(' ', gap);
        if (text != std::string::npos)
            hang = text;
    }
    if (hang + NarrowestWrapped / 2 > most)
        hang = indent + NarrowestWrapped / 2 > most ? 0 : indent;
    return hang;
}

std::string WrapLine(std::string line, std::size_t most)
{
    std::string out;
    std::size_t hang = std::string::npos;
    for (;;) {
        const std::vector<std::size_t> starts = CharacterStarts(line);
        if (starts.size() <= most)
            return out + line;
        if (hang == std::string::npos)
            hang = HangingIndent(line, most);
        // The last blank within the room, past the indent; else the word is cut at the edge.
        std::size_t cut = line.rfind(' ', starts[most]);
        const bool blank = cut != std::string::npos && cut > hang && line.find_first_not_of(' ', hang) < cut;
        if (!blank)
            cut = starts[most];
        std::size_t end = cut;
        while (end > 0 && line[end - 1] == ' ')
            --end;
        out += line.substr(0, end) + "\n";
        std::size_t next = cut;
        while (next < line.size() && line[next] == ' ')
            ++next;
        line = std::string(hang, ' ') + line.substr(next);
    }
}

}  // namespace

std::string WrapToWidth(const std::string& text, int columns)
{
    if (columns < NarrowestWrapped)
        return text;
    const auto most = static_cast<std::size_t>(columns - 1);
    std::string out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out += WrapLine(text.substr(start, end - start), most) + "\n";
    return out + WrapLine(text.substr(start), most);
}

}  // namespace nivex
