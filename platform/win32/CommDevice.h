#pragma once
// What the comm calls need of one open serial device. The termios device is the real one;
// tests register in-memory devices under a COM number in its place.
#include <memory>

#include "platform/win32/WinTypes.h"

class CommDevice {
public:
    virtual ~CommDevice() = default;
    // Each call returns false on failure with the Windows error code in `error`.
    virtual bool GetState(DCB& dcb, DWORD& error) = 0;
    virtual bool SetState(const DCB& dcb, DWORD& error) = 0;
    virtual bool Escape(DWORD function, DWORD& error) = 0;
    virtual bool Status(COMSTAT& stat, DWORD& error) = 0;
    virtual bool Purge(DWORD flags, DWORD& error) = 0;
    virtual bool Read(void* buffer, DWORD count, DWORD& read, DWORD& error) = 0;
    virtual bool Write(const void* buffer, DWORD count, DWORD& written, DWORD& error) = 0;
    virtual bool Close(DWORD& error) = 0;
};

// Opening a COM number: an in-memory device registered for it, else the device the COM-number
// rule finds. Returns nullptr with the error set when it can't be opened.
std::unique_ptr<CommDevice> OpenCommDevice(int comNumber, DWORD& error);

// Registers a device for a COM number until UnregisterTestDevices; it can be opened once at a time.
void RegisterTestDevice(int comNumber, std::shared_ptr<CommDevice> device);
void UnregisterTestDevices();
