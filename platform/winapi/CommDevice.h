#pragma once
// What the comm calls need of one open serial device. Tests register in-memory devices under a
// COM number; opening that number then opens the test's device instead of the system's.
#include <memory>
#include <string>

#include "platform/winapi/WinTypes.h"

class CommDevice {
public:
    virtual ~CommDevice() = default;
    // Each call returns false on failure with the Windows error code in `error`.
    virtual bool GetState(DCB& dcb, DWORD& error) = 0;
    virtual bool SetState(const DCB& dcb, DWORD& error) = 0;
    virtual bool SetTimeouts(const COMMTIMEOUTS& timeouts, DWORD& error) = 0;
    virtual bool Escape(DWORD function, DWORD& error) = 0;
    virtual bool Status(COMSTAT& stat, DWORD& error) = 0;
    virtual bool Purge(DWORD flags, DWORD& error) = 0;
    virtual bool Read(void* buffer, DWORD count, DWORD& read, DWORD& error) = 0;
    virtual bool Write(const void* buffer, DWORD count, DWORD& written, DWORD& error) = 0;
    virtual bool Close(DWORD& error) = 0;

    // An overlapped write. Unless the device says otherwise it is the write, ended at once; a
    // device that keeps it under way returns false with ERROR_IO_PENDING, tells in WriteEnd how
    // it ended (false with ERROR_IO_INCOMPLETE while it lasts) and ends it early in CancelWrite.
    virtual bool WriteBegin(const void* buffer, DWORD count, DWORD& written, DWORD& error)
    {
        return Write(buffer, count, written, error);
    }
    virtual bool WriteEnd(bool wait, DWORD& written, DWORD& error);
    virtual void CancelWrite() {}

    // ClearCommError, ReadFile, WriteFile, GetOverlappedResult and CancelIo over the device:
    // their optional out-parameters filled as the system fills them. Reads end at once.
    bool StatusCall(DWORD* errors, COMSTAT* stat, DWORD& error);
    bool ReadCall(void* buffer, DWORD count, DWORD* read, OVERLAPPED* overlapped, DWORD& error);
    bool WriteCall(const void* buffer, DWORD count, DWORD* written, OVERLAPPED* overlapped, DWORD& error);
    bool OverlappedResultCall(OVERLAPPED* overlapped, DWORD* transferred, bool wait, DWORD& error);
    void CancelCall() { CancelWrite(); }
};

// The device a test registered for the COM port of a name such as "\\.\COM7". Returns nullptr
// with error 0 when there is none, or with the error set when it is open already.
std::unique_ptr<CommDevice> OpenTestDevice(const std::string& fileName, DWORD& error);

// Registers a device for a COM number until UnregisterTestDevices; it can be opened once at a time.
void RegisterTestDevice(int comNumber, std::shared_ptr<CommDevice> device);
void UnregisterTestDevices();
