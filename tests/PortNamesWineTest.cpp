// Port discovery through the system's SetupAPI, with devices of the Ports class made in the
// registry: their names and makers reach the list in Windows-1251 whatever code page the
// system gives programs without Unicode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/setupapi/SetupApi.h"
#include "platform/vcl/win32/WideText.h"
#include "tests/support/FormFixture.h"

namespace {

// Tests port discovery by creating devices of the Ports class with SetupAPI, clicking
// SpeedButton1, and checking the rows of ListCOMPORTS and the probe's port list. Only COM ports
// that have a PortName are listed, ordered by number, with their texts in Windows-1251.
// RegistryPorts removes leftovers when it is constructed and its own devices when it is destroyed,
// so each test sees only the devices it made. The second test checks that narrow registry reads
// end the buffer with a NUL even when the stored value has none, and that they refuse a buffer too
// small to hold it.
struct MadeDevice {
    const wchar_t* portName;  // nullptr: the device has no "PortName"
    std::wstring friendlyName;
    std::wstring maker;
};

// Devices of the Ports class in the registry for the length of a test.
class RegistryPorts {
public:
    // The leftovers are removed before any Make, so devices from an earlier run cannot appear in
    // the listing.
    RegistryPorts() : set_(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr)) { RemoveLeftOvers(); }
    ~RegistryPorts()
    {
        // Only devices recorded in devices_ are removed, which means those that were registered.
        for (SP_DEVINFO_DATA& device : devices_)
            SetupDiRemoveDevice(set_, &device);
        SetupDiDestroyDeviceInfoList(set_);
    }

    bool Make(const MadeDevice& made)
    {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        // A hardware ID is a multi-string that ends in a double NUL. The explicit \0 plus the
        // literal's own NUL provide it, and sizeof counts both.
        static const wchar_t hardwareId[] = L"NIVEX_TEST_PORT\0";
        if (!SetupDiCreateDeviceInfoW(set_, L"NIVEX_TEST_PORT", &GUID_DEVCLASS_PORTS, nullptr, nullptr,
                                      DICD_GENERATE_ID, &device))
            return false;
        if (!SetupDiSetDeviceRegistryPropertyW(set_, &device, SPDRP_HARDWAREID,
                                               reinterpret_cast<const BYTE*>(hardwareId), sizeof(hardwareId)) ||
            !SetupDiRegisterDeviceInfo(set_, &device, 0, nullptr, nullptr, nullptr))
            return false;
        // The device is recorded as soon as it is registered, so the destructor removes it even if
        // a later step fails.
        devices_.push_back(device);
        if (!SetText(device, SPDRP_FRIENDLYNAME, made.friendlyName) || !SetText(device, SPDRP_MFG, made.maker))
            return false;
        HKEY key = SetupDiCreateDevRegKeyW(set_, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
        if (key == INVALID_HANDLE_VALUE)
            return false;
        LONG written = ERROR_SUCCESS;
        // With no port name, no value is written and written stays ERROR_SUCCESS, which gives the
        // device without a PortName.
        if (made.portName)
            written = RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(made.portName),
                                     static_cast<DWORD>((wcslen(made.portName) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        return written == ERROR_SUCCESS;
    }

private:
    // Devices of a run that ended before it could remove them.
    static void RemoveLeftOvers()
    {
        // One at a time, on a fresh set: a removal may change the indexes of the rest.
        while (RemoveOneLeftOver()) {
        }
    }

    static bool RemoveOneLeftOver()
    {
        HDEVINFO all = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
        if (all == INVALID_HANDLE_VALUE)
            return false;
        bool removed = false;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        // The loop stops after the first removal. RemoveLeftOvers then calls again on a fresh set
        // until a pass removes nothing.
        for (DWORD i = 0; !removed && SetupDiEnumDeviceInfo(all, i, &device); ++i) {
            wchar_t id[200] = {};
            // The rfind at position 0 is a prefix test against the instance IDs that
            // DICD_GENERATE_ID gives the test's devices.
            if (SetupDiGetDeviceInstanceIdW(all, &device, id, 200, nullptr) &&
                std::wstring(id).rfind(L"ROOT\\NIVEX_TEST_PORT\\", 0) == 0)
                removed = SetupDiRemoveDevice(all, &device) != 0;
        }
        SetupDiDestroyDeviceInfoList(all);
        return removed;
    }

    bool SetText(SP_DEVINFO_DATA& device, DWORD property, const std::wstring& text)
    {
        // The size counts the terminating NUL.
        return SetupDiSetDeviceRegistryPropertyW(set_, &device, property, reinterpret_cast<const BYTE*>(text.c_str()),
                                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    HDEVINFO set_;
    std::vector<SP_DEVINFO_DATA> devices_;
};

}  // namespace

using PortNamesWineTest = FormFixture;

TEST_F(PortNamesWineTest, PortsMadeInTheRegistryAreListedByNumberInWindows1251)
{
    // The code page of programs without Unicode is not the tool's: the A functions would give
    // these texts garbled.
    ASSERT_NE(GetACP(), 1251u);
    RegistryPorts ports;
    const MadeDevice made[] = {
        {L"COM10", L"Porta de comunica\x00E7\x00E3o (COM10)", L"(Tipos de porta padr\x00E3o)"},
        {L"COM2", L"\x041F\x043E\x0441\x043B\x0435\x0434\x043E\x0432\x0430\x0442\x0435\x043B\x044C\x043D\x044B\x0439 "
                  L"\x043F\x043E\x0440\x0442 (COM2) \x2116 2",
         L"\x0417\x0430\x0432\x043E\x0434"},
        {L"COM1", L"\x901A\x4FE1\x30DD\x30FC\x30C8 (COM1)", L"(Standard port types)"},
        {L"LPT1", L"Printer Port (LPT1)", L"(Standard port types)"},
        {nullptr, L"Modem without a port name", L"Nobody"},
    };
    for (const MadeDevice& device : made)
        ASSERT_TRUE(ports.Make(device)) << Utf8FromWide(device.friendlyName) << ", error " << GetLastError();

    form->SpeedButton1->Click();

    // The expected rows are ordered by port number (1, 2, 10), and LPT1 and the device without a
    // PortName are dropped. Each of the five characters that Windows-1251 lacks becomes one '?',
    // while COM2's texts come back whole.
    const std::vector<std::wstring> expected{
        L"COM1 ????? (COM1) (Standard port types)",
        std::wstring(L"COM2 ") + made[1].friendlyName + L" " + made[1].maker,
        L"COM10 Porta de comunica??o (COM10) (Tipos de porta padr?o)",
    };
    std::vector<std::wstring> listed;
    // The list holds Windows-1251 bytes, which are widened here so they can be compared with the
    // wide texts.
    for (int i = 0; i < form->ListCOMPORTS->ItemCount(); ++i)
        listed.push_back(WideFromCp1251(form->ListCOMPORTS->Item(i)));
    EXPECT_EQ(listed, expected);
    ASSERT_EQ(Probe().PortList().Count, 3);
    // Entry 2 is COM10, which shows that "COM10" was parsed as the number 10 rather than sorted as
    // text.
    EXPECT_EQ(Probe().PortList().Ports[2].PortNumber, 10);
    EXPECT_EQ(Probe().PortList().Ports[1].Mfg, "\xC7\xE0\xE2\xEE\xE4");

    form->ListCOMPORTS->SetItemIndex(2);
    // OnChange is called directly after selecting the COM10 row, and the label must then show its
    // number.
    form->ListCOMPORTS->OnChange(form->ListCOMPORTS);
    EXPECT_EQ(form->lblPort->Text(), "10");
}

TEST_F(PortNamesWineTest, RegistryTextsReachTheBufferEndedAndLongOnesAreRefused)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\NivexToolTest", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Stored without its NUL, as a careless installer may leave it.
    const wchar_t name[] = {L'C', L'O', L'M', L'4'};
    ASSERT_EQ(RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof(name)),
              ERROR_SUCCESS);
    char buffer[8];
    // Filling with 'x' ensures any terminating NUL in the result was written by the query and not
    // left in the buffer beforehand.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    DWORD size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueExA(key, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "COM4");
    // The size is 5, the four characters plus the NUL that the query added.
    EXPECT_EQ(size, 5u);

    char small[4];
    size = sizeof(small);
    // Four bytes hold "COM4" but not its NUL, so the query must refuse with ERROR_MORE_DATA.
    EXPECT_EQ(RegQueryValueExA(key, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\NivexToolTest");
}
