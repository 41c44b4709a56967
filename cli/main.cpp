// nivex-cli: the service operations of a TORVEL sensor's bootloader from the command line.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Output.h"
#include "host/ExitCodes.h"
#include "cli/CommandLine.h"
#include "cli/Runner.h"
#include "cli/TextWrap.h"

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#include <windows.h>
// After windows.h, which they need; timeapi.h too, as a lean windows.h may come first.
#include <shellapi.h>
#include <timeapi.h>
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

#ifdef _WIN32

// The console as the program found it, put back at its end: a console left with escape sequences
// on changes what the next program of the console shows. Its code page is left alone: the texts
// reach a console as wide characters (Output.cpp).
class ConsoleState {
public:
    ConsoleState() : console_(_isatty(_fileno(stdout)) != 0)
    {
        // Progress goes to standard error: its mode is the one the escape sequences need.
        HANDLE progress = GetStdHandle(STD_ERROR_HANDLE);
        if (_isatty(_fileno(stderr)) && GetConsoleMode(progress, &mode_))
            progress_ = progress;
    }
    ~ConsoleState() { Restore(); }
    ConsoleState(const ConsoleState&) = delete;
    ConsoleState& operator=(const ConsoleState&) = delete;

    void Restore()
    {
        if (progress_)
            SetConsoleMode(progress_, mode_);
    }

    // Standard output is a console (not redirected).
    bool Console() const { return console_; }

    // Whether the progress block can be redrawn in place: it is redrawn with escape sequences,
    // which a console before Windows 10 doesn't take; that one gets plain lines.
    bool TakesEscapes() const
    {
        return progress_ &&
               SetConsoleMode(progress_, mode_ | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }

private:
    bool console_;
    HANDLE progress_ = nullptr;
    DWORD mode_ = 0;
};

// Set once the program has closed its ports and put the console back.
HANDLE finished = nullptr;

// Ctrl-C and Ctrl-Break end the operations as SIGINT does elsewhere. The console's close button,
// a log-off and a shutdown end the process once this returns: it waits for the ports to be
// closed and the console put back, within the few seconds the system allows.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: OnStop(SIGINT); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        OnStop(SIGTERM);
        if (finished)
            WaitForSingleObject(finished, 4000);
        return TRUE;
    default: return FALSE;
    }
}

// Started from Explorer: the console was made for this process alone and closes with it.
bool OwnConsole()
{
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

std::string Utf8Of(const wchar_t* text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.pop_back();  // the terminating NUL
    return utf8;
}

// The command line in UTF-8, as the program takes it on every system: the arguments `main` is
// given are in the system's 8-bit code page, which lacks most of the letters a file name may hold.
std::vector<std::string> Arguments()
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i)
        arguments.push_back(Utf8Of(wide[i]));
    LocalFree(wide);
    if (arguments.empty())
        arguments.push_back("nivex-cli");
    return arguments;
}

#endif

int Run(const std::vector<std::string>& arguments, bool terminal)
{
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    nivex::TerminalSizer size;
    if (terminal)
        size = nivex::StandardTerminalSize;
    return nivex::RunCli(static_cast<int>(arguments.size()), argv.data(), nivex::StandardStreams(), size,
                           stopRequested);
}

}  // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char* argv[])
{
#ifdef _WIN32
    finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    ConsoleState console;
    // Sleeps of a millisecond or two keep each port's turnaround short.
    timeBeginPeriod(1);
    std::vector<std::string> arguments = Arguments();
    int code = 0;
    if (arguments.size() == 1 && console.Console() && OwnConsole()) {
        // A double click: the help instead of an error in a window that closes at once, as wide
        // as that window.
        code = Run({arguments[0], "--help"}, true);
        nivex::StandardStreams()(nivex::Stream::Out,
                                   nivex::WrapToWidth(nivex::DoubleClickNote(), nivex::StandardTerminalSize().Columns));
        _getch();
    } else {
        code = Run(arguments, console.TakesEscapes());
    }
    timeEndPeriod(1);
    console.Restore();
    SetEvent(finished);
#else
    // Without SA_RESTART: a call that blocks (a write to a full pipe, a read) ends at Ctrl-C or
    // SIGTERM instead of going on waiting.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    // The terminal closed (SIGHUP) and SIGQUIT end a run as SIGTERM does: ports closed, summary
    // and record lines written.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(s, &stop, nullptr);
    // A reader that has gone (`| head`) ends no upload: the output stops, the work goes on.
    std::signal(SIGPIPE, SIG_IGN);
    // Characters past ASCII go out as UTF-8 only to a terminal that reads UTF-8.
    std::setlocale(LC_CTYPE, "");
    nivex::FollowLocaleCharset();
    const int code = Run(std::vector<std::string>(argv, argv + argc), isatty(STDERR_FILENO) != 0);
#endif
    // Devices served but not recorded outrank the interruption that came after.
    if (code == nivex::RecordFailedExit)
        return code;
    return stopRequested ? nivex::ExitCodeForSignal(stopRequested) : code;
}
