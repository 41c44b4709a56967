#include "platform/vcl/Controls.h"

void TMemo::AddLine(const AnsiString& text)
{
    // The text widget breaks a line at a CR, an LF or a CRLF: the list holds the same lines.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of("\r\n", start);
        AppendOne(text.substr(start, end == AnsiString::npos ? AnsiString::npos : end - start));
        if (end == AnsiString::npos)
            return;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

int TMemo::LineCount() const { return static_cast<int>(lines_.size()); }
AnsiString TMemo::Line(int index) const { return lines_.at(static_cast<std::size_t>(index)); }
