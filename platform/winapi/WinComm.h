#pragma once
// The kernel32 calls the tool makes on a serial port: over termios on Linux. On Windows they pass
// to kernel32, except for a COM number that a test has put an in-memory device behind and for
// the clock, which tests replace too.
#include <cstdint>

#include "platform/winapi/WinTypes.h"

#ifdef _WIN32
#define CreateFileA LayerCreateFileA
#define CloseHandle LayerCloseHandle
#define GetCommState LayerGetCommState
#define SetCommState LayerSetCommState
#define EscapeCommFunction LayerEscapeCommFunction
#define ClearCommError LayerClearCommError
#define PurgeComm LayerPurgeComm
#define ReadFile LayerReadFile
#define WriteFile LayerWriteFile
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
BOOL EscapeCommFunction(HANDLE handle, DWORD function);
BOOL ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* stat);
BOOL PurgeComm(HANDLE handle, DWORD flags);
BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
void Sleep(DWORD milliseconds);
void GetLocalTime(SYSTEMTIME* time);
// Milliseconds of a steady clock; bounds the tool's polling waits.
std::uint64_t GetTickCount64();
// The pause of a polling wait between two status queries: under a millisecond, less than one
// byte time at 4800 baud, so a wait keeps its timing without spinning a core.
void PollPause();
