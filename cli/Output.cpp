#include "cli/Output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "text/CodePage1251.h"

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

std::string PrintableUtf8(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const auto codePoint = NextUtf8(text, i);
        if (!codePoint || *codePoint < 0x20 || (*codePoint >= 0x7F && *codePoint < 0xA0) ||
            (*codePoint >= 0x80 && !utf8Reader))
            out += '?';
        else
            out.append(text, at, i - at);
    }
    return out;
}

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

std::string PrintableLines(const std::string& text)
{
    std::string out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out += PrintableUtf8(text.substr(start, end - start)) + "\n";
    return out + PrintableUtf8(text.substr(start));
}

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

struct Output::State {
    struct Item {
        Stream To;
        Kind What;
        std::string Lines;
    };

    StreamWriter Writer;
    TerminalSizer Terminal;

    // Shared with the callers, under the lock.
    std::mutex Lock;
    std::condition_variable Wake;  // something to write, or the end
    std::condition_variable Idle;  // all written
    std::deque<Item> Queue;
    std::size_t Queued = 0;  // bytes
    std::size_t DroppedTexts = 0;
    std::vector<std::string> Block;
    std::string OneLine;
    bool BlockChanged = false;
    bool Busy = false;
    bool Closing = false;

    // The writer's own.
    int Shown = 0;  // lines of the block now on the terminal
    bool Gone[2] = {false, false};
    bool RerouteTold = false;

    bool Put(Stream to, const std::string& text)
    {
        bool& gone = Gone[to == Stream::Out ? 0 : 1];
        if (!gone && !Writer(to, text))
            gone = true;
        return !gone;
    }

    // A result whose stream is gone goes to the other, which is told why once.
    void PutResult(Stream to, const std::string& text)
    {
        if (Put(to, text))
            return;
        const Stream other = to == Stream::Out ? Stream::Err : Stream::Out;
        if (!RerouteTold && other == Stream::Err)
            Put(other, "nivex-cli: standard output is closed: the results follow here\n");
        RerouteTold = true;
        Put(other, text);
    }

    void HideBlock()
    {
        if (Shown > 0)
            Put(Stream::Err, "\x1b[" + std::to_string(Shown) + "A\r\x1b[J");
        Shown = 0;
    }

    void ShowBlock(const std::vector<std::string>& block, const std::string& oneLine)
    {
        if (block.empty())
            return;
        const TerminalSize size = Terminal();
        const int rows = size.Rows > 0 ? size.Rows : DefaultRows;
        // The cursor climbs back over the block to redraw it: a block as tall as the screen would
        // leave its top in the scrollback at every redraw.
        const std::vector<std::string> shown =
            static_cast<int>(block.size()) < rows ? block : std::vector<std::string>{oneLine};
        std::string text;
        for (const auto& line : shown)
            text += (size.Columns > 1 ? Cut(line, size.Columns - 1) : line) + "\n";
        if (Put(Stream::Err, text))
            Shown = static_cast<int>(shown.size());
    }

    void Render(const std::deque<Item>& items, std::size_t dropped, bool blockChanged,
                const std::vector<std::string>& block, const std::string& oneLine)
    {
        const bool terminal = static_cast<bool>(Terminal);
        if (terminal && (blockChanged || !items.empty() || dropped))
            HideBlock();
        for (const Item& item : items) {
            if (item.What == Kind::Result)
                PutResult(item.To, item.Lines);
            else
                Put(item.To, item.Lines);
        }
        if (dropped)
            Put(Stream::Err, "nivex-cli: " + std::to_string(dropped) +
                                 " lines of the devices' texts were left out: the output was not read in time\n");
        if (terminal && (blockChanged || !items.empty() || dropped))
            ShowBlock(block, oneLine);
    }

    static void Run(const std::shared_ptr<State>& state)
    {
        State& s = *state;
        std::unique_lock lock(s.Lock);
        for (;;) {
            s.Wake.wait(lock, [&] { return !s.Queue.empty() || s.BlockChanged || s.DroppedTexts || s.Closing; });
            if (s.Queue.empty() && !s.BlockChanged && !s.DroppedTexts)
                break;
            const std::deque<Item> items = std::exchange(s.Queue, {});
            s.Queued = 0;
            const std::size_t dropped = std::exchange(s.DroppedTexts, 0);
            const bool blockChanged = std::exchange(s.BlockChanged, false);
            const std::vector<std::string> block = s.Block;
            const std::string oneLine = s.OneLine;
            s.Busy = true;
            lock.unlock();
            s.Render(items, dropped, blockChanged, block, oneLine);
            lock.lock();
            s.Busy = false;
            s.Idle.notify_all();
        }
    }

    bool Written() const { return Queue.empty() && !BlockChanged && !DroppedTexts && !Busy; }
};

Output::Output(StreamWriter writer, TerminalSizer terminal) : state_(std::make_shared<State>())
{
    state_->Writer = std::move(writer);
    state_->Terminal = std::move(terminal);
    // The thread holds the state too: one left blocked on a stalled reader at the end touches
    // nothing freed.
    writer_ = std::thread([state = state_] { State::Run(state); });
}

Output::~Output()
{
    {
        const std::lock_guard lock(state_->Lock);
        state_->Closing = true;
    }
    state_->Wake.notify_one();
    if (abandoned_)
        writer_.detach();
    else
        writer_.join();
}

void Output::Write(Stream to, Kind kind, std::string lines)
{
    {
        const std::lock_guard lock(state_->Lock);
        State& s = *state_;
        if (kind == Kind::Progress && s.Queued > ProgressBound)
            return;
        if (kind == Kind::Text && s.Queued > TextBound) {
            ++s.DroppedTexts;
            return;
        }
        s.Queued += lines.size();
        s.Queue.push_back({to, kind, std::move(lines)});
    }
    state_->Wake.notify_one();
}

void Output::ShowProgress(std::vector<std::string> block, std::string oneLine)
{
    if (!state_->Terminal)
        return;
    {
        const std::lock_guard lock(state_->Lock);
        state_->Block = std::move(block);
        state_->OneLine = std::move(oneLine);
        state_->BlockChanged = true;
    }
    state_->Wake.notify_one();
}

void Output::Drain(const volatile std::sig_atomic_t& stop)
{
    std::unique_lock lock(state_->Lock);
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    while (!state_->Written()) {
        state_->Idle.wait_for(lock, std::chrono::milliseconds(20));
        if (!stop)
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (!giveUpAt) {
            giveUpAt = now + StopWait;
        } else if (now > *giveUpAt) {
            abandoned_ = true;  // the reader has stalled, and the operator wants to be done
            return;
        }
    }
}

}  // namespace nivex
