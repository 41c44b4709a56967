#include "platform/winapi/CommDevice.h"

#include <map>

#include "platform/comports/ComName.h"
#include "platform/winapi/WinComm.h"

namespace {

struct TestDeviceSlot {
    std::shared_ptr<CommDevice> Device;
    bool Open = false;
};

std::map<int, std::shared_ptr<TestDeviceSlot>>& TestDevices()
{
    static std::map<int, std::shared_ptr<TestDeviceSlot>> devices;
    return devices;
}

// Hands a registered device out once, like share mode 0 does for a real one.
class TestDeviceHandle final : public CommDevice {
public:
    explicit TestDeviceHandle(std::shared_ptr<TestDeviceSlot> slot) : slot_(std::move(slot)) { slot_->Open = true; }
    ~TestDeviceHandle() override { slot_->Open = false; }
    bool GetState(DCB& dcb, DWORD& e) override { return slot_->Device->GetState(dcb, e); }
    bool SetState(const DCB& dcb, DWORD& e) override { return slot_->Device->SetState(dcb, e); }
    bool SetTimeouts(const COMMTIMEOUTS& t, DWORD& e) override { return slot_->Device->SetTimeouts(t, e); }
    bool Escape(DWORD f, DWORD& e) override { return slot_->Device->Escape(f, e); }
    bool Status(COMSTAT& s, DWORD& e) override { return slot_->Device->Status(s, e); }
    bool Purge(DWORD f, DWORD& e) override { return slot_->Device->Purge(f, e); }
    bool Read(void* b, DWORD n, DWORD& r, DWORD& e) override { return slot_->Device->Read(b, n, r, e); }
    bool Write(const void* b, DWORD n, DWORD& w, DWORD& e) override { return slot_->Device->Write(b, n, w, e); }
    bool Close(DWORD& e) override { return slot_->Device->Close(e); }
    bool WriteBegin(const void* b, DWORD n, DWORD& w, DWORD& e) override { return slot_->Device->WriteBegin(b, n, w, e); }
    bool WriteEnd(bool wait, DWORD& w, DWORD& e) override { return slot_->Device->WriteEnd(wait, w, e); }
    void CancelWrite() override { slot_->Device->CancelWrite(); }

private:
    // Shared, so that a handle left open outlives the registration.
    std::shared_ptr<TestDeviceSlot> slot_;
};

}  // namespace

std::unique_ptr<CommDevice> OpenTestDevice(const std::string& fileName, DWORD& error)
{
    error = 0;
    const auto number = ComNumberOfName(fileName);
    if (!number)
        return nullptr;
    auto& devices = TestDevices();
    const auto it = devices.find(*number);
    if (it == devices.end())
        return nullptr;
    if (it->second->Open) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return std::make_unique<TestDeviceHandle>(it->second);
}

void RegisterTestDevice(int comNumber, std::shared_ptr<CommDevice> device)
{
    TestDevices()[comNumber] = std::make_shared<TestDeviceSlot>(TestDeviceSlot{std::move(device), false});
}

void UnregisterTestDevices() { TestDevices().clear(); }

void SetLineFields(DCB& dcb, DWORD baudRate)
{
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    // Enabled, so that EscapeCommFunction switches them: RTS is the direction, DTR is pulsed.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fNull = 0;  // every reply is filled with NUL bytes
    dcb.fErrorChar = 0;
    dcb.fAbortOnError = 0;  // one line error would fail every later call
}

std::uint64_t WriteBoundMs(const COMMTIMEOUTS& timeouts, DWORD count)
{
    return std::uint64_t{timeouts.WriteTotalTimeoutMultiplier} * count + timeouts.WriteTotalTimeoutConstant;
}

namespace {

// The record's status while an operation lasts, as the system's STATUS_PENDING; at its end 0, or
// the Windows error it failed with.
constexpr std::uintptr_t UnderWay = 0x103;

bool Ended(OVERLAPPED& overlapped, bool ok, DWORD done, DWORD error)
{
    overlapped.Internal = ok ? 0 : error;
    overlapped.InternalHigh = done;
    return ok;
}

}  // namespace

bool CommDevice::WriteEnd(bool, DWORD& written, DWORD& error)
{
    written = 0;
    error = ERROR_INVALID_HANDLE;  // no write under way
    return false;
}

bool CommDevice::StatusCall(DWORD* errors, COMSTAT* stat, DWORD& error)
{
    COMSTAT status{};
    if (!Status(status, error))
        return false;
    if (errors)
        *errors = 0;  // our devices keep no error flags
    if (stat)
        *stat = status;
    return true;
}

bool CommDevice::ReadCall(void* buffer, DWORD count, DWORD* read, OVERLAPPED* overlapped, DWORD& error)
{
    DWORD done = 0;
    const bool ok = Read(buffer, count, done, error);
    if (read)
        *read = done;
    if (overlapped)
        Ended(*overlapped, ok, done, error);
    return ok;
}

bool CommDevice::WriteCall(const void* buffer, DWORD count, DWORD* written, OVERLAPPED* overlapped, DWORD& error)
{
    DWORD done = 0;
    const bool ok = overlapped ? WriteBegin(buffer, count, done, error) : Write(buffer, count, done, error);
    if (written)
        *written = done;
    if (!overlapped)
        return ok;
    if (!ok && error == ERROR_IO_PENDING) {
        overlapped->Internal = UnderWay;
        return false;
    }
    return Ended(*overlapped, ok, done, error);
}

bool CommDevice::OverlappedResultCall(OVERLAPPED* overlapped, DWORD* transferred, bool wait, DWORD& error)
{
    if (!overlapped) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (overlapped->Internal == UnderWay) {
        DWORD done = 0;
        const bool ok = WriteEnd(wait, done, error);
        if (!ok && error == ERROR_IO_INCOMPLETE)
            return false;
        Ended(*overlapped, ok, done, error);
    }
    if (transferred)
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != 0)
        error = static_cast<DWORD>(overlapped->Internal);
    return overlapped->Internal == 0;
}
