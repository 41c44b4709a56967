#include "platform/winapi/WinComm.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/comports/ComName.h"
#include "platform/comports/ComNumbering.h"
#include "platform/winapi/Clock.h"
#include "platform/winapi/PortOpenFailure.h"
#include "platform/winapi/CommDevice.h"
#include "platform/winapi/TermiosDevice.h"

namespace {

thread_local DWORD lastError = 0;

std::map<std::uintptr_t, std::unique_ptr<CommDevice>>& Handles()
{
    static std::map<std::uintptr_t, std::unique_ptr<CommDevice>> handles;
    return handles;
}

CommDevice* DeviceOf(HANDLE handle)
{
    const auto it = Handles().find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == Handles().end()) {
        lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return it->second.get();
}

// A device registered by a test for the number, else the device the COM-number rule finds.
std::unique_ptr<CommDevice> OpenCommDevice(const std::string& fileName, DWORD& error)
{
    if (auto device = OpenTestDevice(fileName, error); device || error)
        return device;
    const auto number = ComNumberOfName(fileName);
    const int fd = number ? OpenComPort(*number) : -1;
    if (fd < 0) {
        const int err = errno;
        error = number ? PortOpenErrorOf(err, PortRefused()) : ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return OpenTermiosDevice(fd, error);
}

// `error` is taken by reference so that it is read after the call that fills it, which is an
// argument of the same call: the order in which arguments are evaluated is not fixed.
BOOL Result(bool ok, const DWORD& error)
{
    if (!ok)
        lastError = error;
    return ok ? 1 : 0;
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD, DWORD, void*, DWORD, DWORD, HANDLE)
{
    DWORD error = 0;
    auto device = OpenCommDevice(fileName ? fileName : "", error);
    if (!device) {
        lastError = error;
        return INVALID_HANDLE_VALUE;
    }
    static std::uintptr_t next = 0x100;
    const std::uintptr_t key = next++;
    Handles()[key] = std::move(device);
    return reinterpret_cast<HANDLE>(key);
}

BOOL CloseHandle(HANDLE handle)
{
    CommDevice* device = DeviceOf(handle);
    if (!device)
        return 0;
    DWORD error = 0;
    const bool ok = device->Close(error);
    if (!ok)
        return Result(false, error);  // still open: the caller may try again
    Handles().erase(reinterpret_cast<std::uintptr_t>(handle));
    return 1;
}

BOOL GetCommState(HANDLE handle, DCB* dcb)
{
    CommDevice* device = DeviceOf(handle);
    DWORD error = 0;
    return device && dcb ? Result(device->GetState(*dcb, error), error) : 0;
}

BOOL SetCommState(HANDLE handle, DCB* dcb)
{
    CommDevice* device = DeviceOf(handle);
    DWORD error = 0;
    return device && dcb ? Result(device->SetState(*dcb, error), error) : 0;
}

BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts)
{
    CommDevice* device = DeviceOf(handle);
    DWORD error = 0;
    return device && timeouts ? Result(device->SetTimeouts(*timeouts, error), error) : 0;
}

BOOL EscapeCommFunction(HANDLE handle, DWORD function)
{
    CommDevice* device = DeviceOf(handle);
    DWORD error = 0;
    return device ? Result(device->Escape(function, error), error) : 0;
}

BOOL ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* stat)
{
    CommDevice* device = DeviceOf(handle);
    DWORD error = 0;
    return device ? Result(device->StatusCall(errors, stat, error), error) : 0;
}

BOOL PurgeComm(HANDLE handle, DWORD flags)
{
    CommDevice* device = DeviceOf(handle);
    DWORD error = 0;
    return device ? Result(device->Purge(flags, error), error) : 0;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, void* overlapped)
{
    CommDevice* device = DeviceOf(handle);
    DWORD error = 0;
    return device ? Result(device->ReadCall(buffer, toRead, read, static_cast<OVERLAPPED*>(overlapped), error), error)
                  : 0;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped)
{
    CommDevice* device = DeviceOf(handle);
    DWORD error = 0;
    return device ? Result(device->WriteCall(buffer, toWrite, written, static_cast<OVERLAPPED*>(overlapped), error),
                           error)
                  : 0;
}

BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait)
{
    CommDevice* device = DeviceOf(handle);
    DWORD error = 0;
    return device ? Result(device->OverlappedResultCall(overlapped, transferred, wait != 0, error), error) : 0;
}

BOOL CancelIo(HANDLE handle)
{
    CommDevice* device = DeviceOf(handle);
    if (device)
        device->CancelCall();
    return device ? 1 : 0;
}

DWORD GetLastError() { return lastError; }

void Sleep(DWORD milliseconds) { CurrentClock().SleepMs(milliseconds); }

void GetLocalTime(SYSTEMTIME* time)
{
    if (time)
        *time = CurrentClock().LocalTime();
}

std::uint64_t GetTickCount64() { return CurrentClock().TickMs(); }

void PollPause() { CurrentClock().PollPause(); }
