// Windows: the text calls of port discovery through the system's W functions.
#include "platform/setupapi/SetupApi.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text/CodePage1251.h"

#undef SetupDiGetDeviceRegistryPropertyA
#undef RegQueryValueExA

namespace {

// The text up to its first NUL, or the whole buffer when the system stored it without one.
std::string Cp1251Of(const std::vector<wchar_t>& wide)
{
    const std::u16string_view text(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
    return Utf16ToCp1251Lossy(text.substr(0, text.find(u'\0')));
}

// Copies the text with its NUL when it fits in `size` bytes.
bool CopyOut(const std::string& text, BYTE* buffer, DWORD size)
{
    if (!buffer || text.size() + 1 > size)
        return false;
    text.copy(reinterpret_cast<char*>(buffer), text.size());
    buffer[text.size()] = '\0';
    return true;
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

}  // namespace

BOOL LayerSetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, DWORD* regType,
                                            BYTE* buffer, DWORD bufferSize, DWORD* requiredSize)
{
    // A Windows-1251 byte for each UTF-16 unit: a text that fits the caller's buffer fits here.
    std::vector<wchar_t> wide(bufferSize, L'\0');
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, data, property, &type, reinterpret_cast<BYTE*>(wide.data()),
                                           static_cast<DWORD>(wide.size() * sizeof(wchar_t)), nullptr))
        return FALSE;
    if (regType)
        *regType = type;
    if (!IsText(type)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const std::string text = Cp1251Of(wide);
    if (requiredSize)
        *requiredSize = static_cast<DWORD>(text.size() + 1);
    if (!CopyOut(text, buffer, bufferSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

LONG LayerRegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size)
{
    if (!valueName || !data || !size)
        return ERROR_INVALID_PARAMETER;  // the tool reads a named value into its buffer, nothing else
    std::wstring name;
    for (const char* c = valueName; *c; ++c)
        name.push_back(static_cast<wchar_t>(Cp1251CodePoint(static_cast<unsigned char>(*c))));
    std::vector<wchar_t> wide(*size, L'\0');
    DWORD wideSize = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    DWORD valueType = 0;
    const LONG result =
        RegQueryValueExW(key, name.c_str(), reserved, &valueType, reinterpret_cast<BYTE*>(wide.data()), &wideSize);
    if (result != ERROR_SUCCESS)
        return result;
    if (type)
        *type = valueType;
    if (valueType == REG_DWORD && wideSize == sizeof(DWORD) && *size >= sizeof(DWORD)) {
        std::memcpy(data, wide.data(), sizeof(DWORD));
        *size = sizeof(DWORD);
        return ERROR_SUCCESS;
    }
    if (!IsText(valueType))
        return ERROR_INVALID_DATA;
    const std::string text = Cp1251Of(wide);
    if (!CopyOut(text, data, *size)) {
        *size = static_cast<DWORD>(text.size() + 1);
        return ERROR_MORE_DATA;
    }
    *size = static_cast<DWORD>(text.size() + 1);
    return ERROR_SUCCESS;
}
