#pragma once
// The user-interface calls the tool makes directly. On Windows GetSystemMetrics is the system's;
// MessageBoxA passes through the toolkit's dialog hook, so that tests can answer it.
#include "platform/win32/WinTypes.h"

#ifdef _WIN32
#define MessageBoxA LayerMessageBoxA
#else
int GetSystemMetrics(int index);
#endif

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
