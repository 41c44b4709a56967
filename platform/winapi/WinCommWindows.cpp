// Windows: the comm calls go to kernel32 unless the handle is one of a test's in-memory devices.
#include "platform/winapi/WinComm.h"

#include <map>
#include <memory>

#include "platform/winapi/Clock.h"
#include "platform/winapi/CommDevice.h"

#undef CreateFileA
#undef CloseHandle
#undef GetCommState
#undef SetCommState
#undef SetCommTimeouts
#undef EscapeCommFunction
#undef ClearCommError
#undef PurgeComm
#undef ReadFile
#undef WriteFile
#undef GetOverlappedResult
#undef CancelIo
#undef Sleep
#undef GetLocalTime
#undef GetTickCount64

namespace {

// Handles of test devices are odd numbers, which no kernel handle is.
std::map<std::uintptr_t, std::unique_ptr<CommDevice>>& TestHandles()
{
    static std::map<std::uintptr_t, std::unique_ptr<CommDevice>> handles;
    return handles;
}

CommDevice* TestDeviceOf(HANDLE handle)
{
    const auto it = TestHandles().find(reinterpret_cast<std::uintptr_t>(handle));
    return it == TestHandles().end() ? nullptr : it->second.get();
}

// `error` is taken by reference so that it is read after the call that fills it, which is an
// argument of the same call: the order in which arguments are evaluated is not fixed.
BOOL Result(bool ok, const DWORD& error)
{
    if (!ok)
        SetLastError(error);
    return ok ? TRUE : FALSE;
}

}  // namespace

HANDLE LayerCreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, void* security, DWORD creation, DWORD flags,
                        HANDLE templateFile)
{
    DWORD error = 0;
    if (auto device = OpenTestDevice(fileName ? fileName : "", error)) {
        static std::uintptr_t next = 0x101;
        const std::uintptr_t key = next;
        next += 2;
        TestHandles()[key] = std::move(device);
        return reinterpret_cast<HANDLE>(key);
    }
    if (error) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(fileName, access, shareMode, static_cast<LPSECURITY_ATTRIBUTES>(security), creation, flags,
                       templateFile);
}

BOOL LayerCloseHandle(HANDLE handle)
{
    CommDevice* device = TestDeviceOf(handle);
    if (!device)
        return CloseHandle(handle);
    DWORD error = 0;
    if (!device->Close(error))
        return Result(false, error);  // still open: the caller may try again
    TestHandles().erase(reinterpret_cast<std::uintptr_t>(handle));
    return TRUE;
}

BOOL LayerGetCommState(HANDLE handle, DCB* dcb)
{
    CommDevice* device = TestDeviceOf(handle);
    if (!device)
        return GetCommState(handle, dcb);
    DWORD error = 0;
    return dcb ? Result(device->GetState(*dcb, error), error) : FALSE;
}

BOOL LayerSetCommState(HANDLE handle, DCB* dcb)
{
    CommDevice* device = TestDeviceOf(handle);
    if (!device)
        return SetCommState(handle, dcb);
    DWORD error = 0;
    return dcb ? Result(device->SetState(*dcb, error), error) : FALSE;
}

BOOL LayerSetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts)
{
    CommDevice* device = TestDeviceOf(handle);
    if (!device)
        return SetCommTimeouts(handle, timeouts);
    DWORD error = 0;
    return timeouts ? Result(device->SetTimeouts(*timeouts, error), error) : FALSE;
}

BOOL LayerEscapeCommFunction(HANDLE handle, DWORD function)
{
    CommDevice* device = TestDeviceOf(handle);
    if (!device)
        return EscapeCommFunction(handle, function);
    DWORD error = 0;
    return Result(device->Escape(function, error), error);
}

BOOL LayerClearCommError(HANDLE handle, DWORD* errors, COMSTAT* stat)
{
    CommDevice* device = TestDeviceOf(handle);
    if (!device)
        return ClearCommError(handle, errors, stat);
    DWORD error = 0;
    return Result(device->StatusCall(errors, stat, error), error);
}

BOOL LayerPurgeComm(HANDLE handle, DWORD flags)
{
    CommDevice* device = TestDeviceOf(handle);
    if (!device)
        return PurgeComm(handle, flags);
    DWORD error = 0;
    return Result(device->Purge(flags, error), error);
}

BOOL LayerReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, void* overlapped)
{
    CommDevice* device = TestDeviceOf(handle);
    if (!device)
        return ReadFile(handle, buffer, toRead, read, static_cast<LPOVERLAPPED>(overlapped));
    DWORD error = 0;
    return Result(device->ReadCall(buffer, toRead, read, static_cast<LPOVERLAPPED>(overlapped), error), error);
}

BOOL LayerWriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped)
{
    CommDevice* device = TestDeviceOf(handle);
    if (!device)
        return WriteFile(handle, buffer, toWrite, written, static_cast<LPOVERLAPPED>(overlapped));
    DWORD error = 0;
    return Result(device->WriteCall(buffer, toWrite, written, static_cast<LPOVERLAPPED>(overlapped), error), error);
}

BOOL LayerGetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait)
{
    CommDevice* device = TestDeviceOf(handle);
    if (!device)
        return GetOverlappedResult(handle, overlapped, transferred, wait);
    DWORD error = 0;
    return Result(device->OverlappedResultCall(overlapped, transferred, wait != FALSE, error), error);
}

BOOL LayerCancelIo(HANDLE handle)
{
    CommDevice* device = TestDeviceOf(handle);
    if (!device)
        return CancelIo(handle);
    device->CancelCall();
    return TRUE;
}

void LayerSleep(DWORD milliseconds) { CurrentClock().SleepMs(milliseconds); }

void LayerGetLocalTime(SYSTEMTIME* time)
{
    if (time)
        *time = CurrentClock().LocalTime();
}

std::uint64_t LayerGetTickCount64() { return CurrentClock().TickMs(); }

void PollPause() { CurrentClock().PollPause(); }
