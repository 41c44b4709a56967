// nivex-cli: the service operations of a TORVEL sensor's bootloader from the command line.
#include <clocale>
#include <csignal>
#include <cstdio>

#include "service/Output.h"
#include "service/Runner.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#else
#include <unistd.h>
#endif

namespace {

// The signal that asked to end; the first one counts.
volatile std::sig_atomic_t stopRequested = 0;

void OnStop(int signal)
{
    if (!stopRequested)
        stopRequested = signal;
}

// Whether standard output is a terminal that can redraw the progress block in place.
bool OutputIsTerminal()
{
#ifdef _WIN32
    if (!_isatty(_fileno(stdout)))
        return false;
    // The block is redrawn with escape sequences: a console that can't take them gets plain lines.
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(console, &mode) && SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

}  // namespace

int main(int argc, char* argv[])
{
    std::signal(SIGINT, OnStop);
    std::signal(SIGTERM, OnStop);
#ifdef _WIN32
    // Texts are UTF-8; sleeps of a millisecond or two keep each port's turnaround short.
    SetConsoleOutputCP(CP_UTF8);
    timeBeginPeriod(1);
#else
    // A reader that has gone (`| head`) ends no upload: the output stops, the work goes on.
    std::signal(SIGPIPE, SIG_IGN);
    // Characters past ASCII go out as UTF-8 only to a terminal that reads UTF-8.
    std::setlocale(LC_CTYPE, "");
    service::FollowLocaleCharset();
#endif
    service::TerminalSizer terminal;
    if (OutputIsTerminal())
        terminal = service::StandardTerminalSize;
    const int code = service::RunCli(argc, argv, service::StandardStreams(), terminal, stopRequested);
    return stopRequested ? 128 + stopRequested : code;
}
