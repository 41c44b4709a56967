#include "cli/Output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <utility>

#include "text/TerminalText.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace nivex {

namespace {

// Bytes waiting for the reader beyond which progress lines, and then the devices' texts, are left out.
constexpr std::size_t ProgressBound = 64 * 1024;
constexpr std::size_t TextBound = 1024 * 1024;
// How long the last output may still take once the operator has asked to end.
constexpr auto StopWait = std::chrono::seconds(1);
// A terminal whose height can't be read is taken for the classic one.
constexpr int DefaultRows = 24;

std::atomic<bool> utf8Reader{true};

#ifdef _WIN32
// A console is given the text as UTF-16: what it shows of UTF-8 bytes depends on its code page and
// its host, and wide text shows every letter in any of them. Whole lines come here, so no
// character is split between two calls.
bool WriteConsoleText(HANDLE console, const std::string& text)
{
    if (text.empty())
        return true;
    const int size = static_cast<int>(text.size());
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    std::size_t done = 0;
    while (done < wide.size()) {
        DWORD written = 0;
        // A console takes a bounded count at a time.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        if (!WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}
#endif

bool WriteAll(int fd, const std::string& text)
{
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (DWORD mode = 0; handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode))
        return WriteConsoleText(handle, text);
#endif
    std::size_t done = 0;
    while (done < text.size()) {
#ifdef _WIN32
        // Redirected: the UTF-8 bytes as they are.
        const int n = _write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (n <= 0)
            return false;
#else
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor made non-blocking by whoever shares it: wait here, in the writer's thread.
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
        if (n <= 0)
            return false;
#endif
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The first `most` characters of a UTF-8 line: a line wider than the terminal would take two rows.
std::string Cut(const std::string& line, int most)
{
    int characters = 0;
    for (std::size_t i = 0; i < line.size(); ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && ++characters > most)
            return line.substr(0, i);
    return line;
}

}  // namespace

std::string PrintableUtf8(const std::string& text) { return TerminalSafe(text, !utf8Reader); }

bool FollowLocaleCharset()
{
#ifdef _WIN32
    // A console is written wide text, a file or pipe UTF-8: every character can go out.
    return utf8Reader;
#else
    const char* codeset = ::nl_langinfo(CODESET);
    utf8Reader = codeset && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
    return utf8Reader;
#endif
}

std::string PrintableLines(const std::string& text) { return TerminalSafeLines(text, !utf8Reader); }

StreamWriter StandardStreams()
{
    return [](Stream to, const std::string& text) { return WriteAll(to == Stream::Out ? 1 : 2, text); };
}

TerminalSize StandardTerminalSize()
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return {};
    return {info.srWindow.Bottom - info.srWindow.Top + 1, info.srWindow.Right - info.srWindow.Left + 1};
#else
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return {};
    return {size.ws_row, size.ws_col};
#endif
}

StreamWriter StreamsOf(std::ostream& out, std::ostream& err)
{
    return [&out, &err](Stream to, const std::string& text) {
        std::ostream& stream = to == Stream::Out ? out : err;
        stream << text;
        stream.flush();
        return !stream.fail();
    };
}

// What waits for the writer, under its lock.
struct Output::Waiting {
    struct Item {
        Stream To;
        Kind What;
        std::string Lines;
    };
    struct Block {
        std::vector<std::string> Lines;
        std::string OneLine;
    };

    std::deque<Item> Items;
    std::size_t Bytes = 0;
    std::size_t DroppedTexts = 0;
    std::optional<Block> NewBlock;  // a progress block to show in place of the one shown

    bool empty() const { return Items.empty() && !DroppedTexts && !NewBlock; }
};

// The writer's own: the two streams, which of them is gone, and the progress block on the terminal.
class Output::Screen {
public:
    Screen(StreamWriter writer, TerminalSizer terminal) : writer_(std::move(writer)), terminal_(std::move(terminal)) {}

    // Writes what was left, the progress block redrawn under it.
    void operator()(Waiting& waiting)
    {
        const bool redraw = terminal_ && (waiting.NewBlock || !waiting.Items.empty() || waiting.DroppedTexts);
        if (waiting.NewBlock)
            block_ = std::move(*waiting.NewBlock);
        if (redraw)
            HideBlock();
        for (const auto& item : waiting.Items) {
            if (item.What == Kind::Result)
                PutResult(item.To, item.Lines);
            else
                Put(item.To, item.Lines);
        }
        if (waiting.DroppedTexts)
            Put(Stream::Err, "nivex-cli: " + std::to_string(waiting.DroppedTexts) +
                                 " lines of the devices' texts were left out: the output was not read in time\n");
        if (redraw)
            ShowBlock();
    }

private:
    bool Put(Stream to, const std::string& text)
    {
        bool& gone = gone_[to == Stream::Out ? 0 : 1];
        if (!gone && !writer_(to, text))
            gone = true;
        return !gone;
    }

    // A result whose stream is gone goes to the other, which is told why once.
    void PutResult(Stream to, const std::string& text)
    {
        if (Put(to, text))
            return;
        const Stream other = to == Stream::Out ? Stream::Err : Stream::Out;
        if (!rerouteTold_ && other == Stream::Err)
            Put(other, "nivex-cli: standard output is closed: the results follow here\n");
        rerouteTold_ = true;
        Put(other, text);
    }

    void HideBlock()
    {
        if (shown_ > 0)
            Put(Stream::Err, "\x1b[" + std::to_string(shown_) + "A\r\x1b[J");
        shown_ = 0;
    }

    void ShowBlock()
    {
        if (block_.Lines.empty())
            return;
        const TerminalSize size = terminal_();
        const int rows = size.Rows > 0 ? size.Rows : DefaultRows;
        // The cursor climbs back over the block to redraw it: a block as tall as the screen would
        // leave its top in the scrollback at every redraw.
        const std::vector<std::string> shown =
            static_cast<int>(block_.Lines.size()) < rows ? block_.Lines : std::vector<std::string>{block_.OneLine};
        std::string text;
        for (const auto& line : shown)
            text += (size.Columns > 1 ? Cut(line, size.Columns - 1) : line) + "\n";
        if (Put(Stream::Err, text))
            shown_ = static_cast<int>(shown.size());
    }

    StreamWriter writer_;
    TerminalSizer terminal_;
    Waiting::Block block_;  // the latest
    int shown_ = 0;         // lines of it now on the terminal
    bool gone_[2] = {false, false};
    bool rerouteTold_ = false;
};

Output::Output(StreamWriter writer, TerminalSizer terminal)
    : terminal_(static_cast<bool>(terminal)), writer_(Screen(std::move(writer), std::move(terminal)))
{
}

Output::~Output() = default;

void Output::Write(Stream to, Kind kind, std::string lines)
{
    writer_.Post([&](Waiting& waiting) {
        if (kind == Kind::Progress && waiting.Bytes > ProgressBound)
            return;
        if (kind == Kind::Text && waiting.Bytes > TextBound) {
            ++waiting.DroppedTexts;
            return;
        }
        waiting.Bytes += lines.size();
        waiting.Items.push_back({to, kind, std::move(lines)});
    });
}

void Output::ShowProgress(std::vector<std::string> block, std::string oneLine)
{
    if (!terminal_)
        return;
    writer_.Post([&](Waiting& waiting) { waiting.NewBlock = Waiting::Block{std::move(block), std::move(oneLine)}; });
}

void Output::Drain(const volatile std::sig_atomic_t& stop)
{
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    while (!writer_.Written(std::chrono::milliseconds(20))) {
        if (!stop)
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (!giveUpAt) {
            giveUpAt = now + StopWait;
        } else if (now > *giveUpAt) {
            writer_.GiveUp();  // the reader has stalled, and the operator wants to be done
            return;
        }
    }
}

}  // namespace nivex
