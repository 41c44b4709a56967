#pragma once
// The kernel32 calls the tool makes on a serial port: over termios on Linux. On Windows they pass
// to kernel32, except for a COM number that a test has put an in-memory device behind and for
// the clock, which tests replace too.
#include <chrono>
#include <cstdint>

#include "platform/winapi/WinTypes.h"

#ifdef _WIN32
#define CreateFileA LayerCreateFileA
#define CloseHandle LayerCloseHandle
#define GetCommState LayerGetCommState
#define SetCommState LayerSetCommState
#define SetCommTimeouts LayerSetCommTimeouts
#define EscapeCommFunction LayerEscapeCommFunction
#define ClearCommError LayerClearCommError
#define PurgeComm LayerPurgeComm
#define ReadFile LayerReadFile
#define WriteFile LayerWriteFile
#define GetOverlappedResult LayerGetOverlappedResult
#define CancelIo LayerCancelIo
#define Sleep LayerSleep
#define GetLocalTime LayerGetLocalTime
#define GetTickCount64 LayerGetTickCount64
#else
DWORD GetLastError();
#endif

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, void* security, DWORD creation, DWORD flags,
                   HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
BOOL GetCommState(HANDLE handle, DCB* dcb);
BOOL SetCommState(HANDLE handle, DCB* dcb);
BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts);
BOOL EscapeCommFunction(HANDLE handle, DWORD function);
BOOL ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* stat);
BOOL PurgeComm(HANDLE handle, DWORD flags);
BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
// Of a handle opened with FILE_FLAG_OVERLAPPED: how a read or write given `overlapped` ended, or
// ERROR_IO_INCOMPLETE while it lasts (`wait` waits for its end).
BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
// Ends the reads and writes of the handle still under way; each then ends with ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE handle);
void Sleep(DWORD milliseconds);
void GetLocalTime(SYSTEMTIME* time);
// Milliseconds of a steady clock; bounds the tool's polling waits.
std::uint64_t GetTickCount64();
// The pause of a polling wait between two status queries: under a millisecond, less than one
// byte time at 4800 baud, so a wait keeps its timing without spinning a core.
void PollPause();

// The time-outs the tool's ports run with: a read returns at once with what is queued; a write of
// n bytes gives up after n times `perByte` plus `slack`.
constexpr COMMTIMEOUTS PortTimeouts(std::chrono::milliseconds perByte, std::chrono::milliseconds slack)
{
    return {MAXDWORD, 0, 0, static_cast<DWORD>(perByte.count()), static_cast<DWORD>(slack.count())};
}
// Every field the line depends on, not only those a clean driver gets wrong: a driver or an
// earlier program may have left handshakes, NUL stripping or abort-on-error behind. 8 data bits,
// no parity, one stop bit; DTR and RTS switched by EscapeCommFunction.
void SetLineFields(DCB& dcb, DWORD baudRate);
// How long a write of `count` bytes may take under `timeouts`; 0 means no bound, as on Windows.
std::uint64_t WriteBoundMs(const COMMTIMEOUTS& timeouts, DWORD count);
