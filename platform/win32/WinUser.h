#pragma once
// The user-interface calls the tool makes directly.
#include "platform/win32/WinTypes.h"

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int GetSystemMetrics(int index);
