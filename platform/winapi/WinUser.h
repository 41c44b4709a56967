#pragma once
// The user-interface calls the tool makes directly. On Windows GetSystemMetrics is the system's.
// MessageBoxA shows the box of whoever registered as its handler: the toolkit does, so that its
// dialog hook answers MessageBoxA in tests as it answers the application's boxes.
#include "platform/winapi/WinTypes.h"

#ifdef _WIN32
#define MessageBoxA LayerMessageBoxA
#else
int GetSystemMetrics(int index);
#endif

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

using MessageBoxHandler = int (*)(LPCSTR text, LPCSTR caption, UINT type);
void SetMessageBoxHandler(MessageBoxHandler handler);
