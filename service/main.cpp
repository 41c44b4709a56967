// nivex-cli: the service operations of a TORVEL sensor's bootloader from the command line.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "service/Runner.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnInterrupt(int) { stopRequested = 1; }

bool OutputIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

}  // namespace

int main(int argc, char* argv[])
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#ifdef _WIN32
    // Texts are UTF-8; sleeps of a millisecond or two keep each port's turnaround short.
    SetConsoleOutputCP(CP_UTF8);
    timeBeginPeriod(1);
#endif
    const int code = service::RunCli(argc, argv, std::cout, std::cerr, OutputIsTerminal(), stopRequested);
    std::cout.flush();
    return stopRequested ? 130 : code;
}
