#pragma once
// The line's rate and the times and limits of the protocol, for the window, nivex-cli and the
// simulator alike. Pure code.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

// A reading of a steady clock, or a span of time, in microseconds.
using Micros = std::chrono::microseconds;

// 4800 baud, 8 data bits, no parity, one stop bit: ten bits a byte.
constexpr int LineBaud = 4800;
constexpr int BitsPerByte = 10;

// The time `count` bytes take on the line, back to back.
constexpr Micros WireTime(long long count) { return Micros(count * BitsPerByte * 1'000'000LL / LineBaud); }
constexpr double WireSeconds(long long count) { return static_cast<double>(count) * BitsPerByte / LineBaud; }

// Every opening clears DTR this long: the device is held in reset and starts its bootloader after.
constexpr std::chrono::milliseconds DtrResetPulse{500};
// How long after the DTR pulse a bootloader has to announce itself.
constexpr Micros AnnounceWait = std::chrono::seconds(3);
// RTS turns the line to transmit for a send and back to receive this long after the send began:
// a 140-byte frame takes about 292 ms on the line.
constexpr std::chrono::milliseconds RtsAfterSend{360};
// After a reply's start byte RTS goes back to receive this long later: the other 70 bytes take
// about 146 ms, and the host must not be driving the line when the device answers next.
constexpr std::chrono::milliseconds RtsAfterReplyStart{500};
// No frame starts sooner than this after the last byte heard from the device: a byte it sends
// straight after an answer (an 'X', a 'Y', a text) is heard first, and the frame waits for the
// reply it begins instead of meeting it on the line. Two byte times.
constexpr Micros LineGuard = 2 * WireTime(1);
// The quiet before a frame that was held back goes, after the last byte of the window's own frame
// that went before it: the device's answer to that frame starts well within it.
constexpr std::chrono::milliseconds HeldFrameQuiet{200};
// How long the window holds a frame for a device that never falls quiet: then it goes all the same.
constexpr std::chrono::milliseconds HeldFrameBound{3000};

// How long the host waits for the rest of a reply once its start byte has come: 70 bytes take
// about 146 ms, so a device silent this long after a start byte has stopped.
constexpr std::chrono::milliseconds ReplyRestBound{1000};
// The window's reply poll runs every 2 ms while a reply may be on its way, and every 20 ms once
// the line has been quiet for a second since the port opened, a frame went out or a byte came.
// A start byte seen late by a slow tick costs nothing: the reply is acted on when its last byte
// is in, 146 ms after the first, and bytes waiting put the poll back to its fast pace at once.
constexpr std::chrono::milliseconds ReplyPollFast{2};
constexpr std::chrono::milliseconds ReplyPollIdle{20};
constexpr std::chrono::milliseconds ReplyPollFastSpan{1000};
static_assert(ReplyPollIdle < WireTime(70), "a slow tick must come before a reply's rest is in");

// How long nivex-cli waits for a reply once a frame has gone out before it sends the frame again,
// unless told otherwise. The window has no such time-out: it acts on a reply whenever it comes.
constexpr Micros DefaultReplyTimeout = std::chrono::seconds(1);
// How long the window takes a line that gives nothing back for silent: with no reply for this long
// in a line test or an upload the operator may close the port, and a frame's echo not back within
// it means the adapter does not hand the line over.
constexpr std::chrono::seconds WindowSilenceLimit{5};

// A port gives up a write of n bytes after n byte times, each rounded up to the millisecond of
// the port's time-outs (3 ms for 2.1 ms), and this slack: a stopped line fails a send within
// seconds instead of holding the program.
constexpr std::chrono::milliseconds WriteTimePerByte = std::chrono::ceil<std::chrono::milliseconds>(WireTime(1));
constexpr std::chrono::milliseconds WriteSlack{2000};

// How long a send may wait for the output queue to empty: a 140-byte frame takes about 292 ms,
// so an output still full after this is stuck.
constexpr std::chrono::milliseconds DrainBound{3000};

// How long the line must have been quiet before the host sends again while an answer it gave up
// may still come: a device that broke off an answer sends it whole after a pause of its own (of up
// to a rest bound and a half), and a frame must not meet it on the line nor be answered by it.
constexpr std::chrono::milliseconds LateAnswerQuiet = 2 * ReplyRestBound;

// 'R' replies (and, in the line test, bad echoes) allowed before a command is given up, counted
// from the last settings command or line test. nivex-cli departs from this count: it allows this
// many errors in a row on one frame ('R' replies, time-outs, replies with a wrong checksum), an
// answered frame starts its count anew, and a bound on the whole operation keeps it finite.
constexpr std::int32_t RetransmitLimit = 20;

// The sooner of two times that may not be set.
constexpr std::optional<Micros> Earlier(std::optional<Micros> a, std::optional<Micros> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}
