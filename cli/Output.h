#pragma once
// nivex-cli's output goes out through a thread of its own: a reader that stops reading (Ctrl-S on
// a terminal, a full pipe) holds up that thread, never the loop that serves the ports. Texts and
// results wait in order; progress on a terminal waits as the latest block only, so a slow reader
// gets fewer redraws and never a stale one. A stream whose reader is gone is written no more, and
// the results meant for it go to the other.
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/WriterThread.h"

namespace nivex {

enum class Stream { Out, Err };

// Writes all of `text`, or returns false when the stream takes no more.
using StreamWriter = std::function<bool(Stream, const std::string&)>;

struct TerminalSize {
    int Rows = 0;  // 0: not known
    int Columns = 0;
};
using TerminalSizer = std::function<TerminalSize()>;

// Standard output and standard error by their descriptors, past any stream buffer of the process.
StreamWriter StandardStreams();
// The size of the terminal on standard error, where progress goes.
TerminalSize StandardTerminalSize();
// Two streams of the caller's, flushed after each write.
StreamWriter StreamsOf(std::ostream& out, std::ostream& err);

// UTF-8 text as a terminal may be given it: control characters (C0, DEL, C1) and bytes that
// aren't UTF-8 are shown as '?', so that a terminal never obeys them; so is every character past
// ASCII when the reader's character set is not UTF-8. For texts of the command line, such as a
// port's path or an image's name.
std::string PrintableUtf8(const std::string& text);
// Takes the reader's character set from the locale's LC_CTYPE as it is now, and answers whether
// it is UTF-8. Until then it counts as UTF-8. In an 8-bit set the bytes of UTF-8 are characters
// of their own, and 0x80 to 0x9F are control characters there (0x9B starts an escape sequence).
bool FollowLocaleCharset();
// The same for each line of a text of several.
std::string PrintableLines(const std::string& text);

class Output {
public:
    // What may be left out when the reader is far behind: progress lines first, then the
    // devices' texts (counted and told); results never.
    enum class Kind { Progress, Text, Result };

    // `terminal` set: standard error is a terminal, on which the progress block is redrawn in place.
    explicit Output(StreamWriter writer, TerminalSizer terminal = {});
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // One or more whole lines. Never waits for the reader.
    void Write(Stream to, Kind kind, std::string lines);
    // The progress block on a terminal, a line per port under way, replacing the one shown;
    // `oneLine` stands for it when it is taller than the terminal. Never waits for the reader.
    void ShowProgress(std::vector<std::string> block, std::string oneLine);
    // Waits until everything has been written; once `stop` is set, only a little longer.
    void Drain(const volatile std::sig_atomic_t& stop);

private:
    struct Waiting;  // what the callers leave for the writer
    class Screen;    // the writer's own
    bool terminal_;
    WriterThread<Waiting> writer_;
};

}  // namespace nivex
