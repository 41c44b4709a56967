#include "platform/vcl/SysUtils.h"
#include "platform/vcl/win32/WideText.h"

// The dialog gives UTF-8 names: the operator reads them in Windows-1251, '?' where it falls short.
AnsiString FileNameForDisplay(const std::string& fileSystemName)
{
    return Cp1251FromWide(WideFromUtf8(fileSystemName));
}
