#include "text/TerminalText.h"

#include "text/CodePage1251.h"

std::string TerminalSafe(std::string_view utf8, bool asciiOnly)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t at = i;
        const auto codePoint = NextUtf8(utf8, i);
        if (!codePoint || *codePoint < 0x20 || (*codePoint >= 0x7F && *codePoint < 0xA0) ||
            (*codePoint >= 0x80 && asciiOnly))
            out += '?';
        else
            out.append(utf8, at, i - at);
    }
    return out;
}

std::string TerminalSafeLines(std::string_view utf8, bool asciiOnly)
{
    std::string out;
    std::size_t start = 0;
    for (std::size_t end; (end = utf8.find('\n', start)) != std::string_view::npos; start = end + 1)
        out += TerminalSafe(utf8.substr(start, end - start), asciiOnly) + "\n";
    return out + TerminalSafe(utf8.substr(start), asciiOnly);
}
