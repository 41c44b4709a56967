#pragma once
// The backend's own modal boxes and open-file dialog, shown when no hook answers them.
#include <string>

#include "platform/vcl/MessageBoxRequest.h"

int NativeMessageBox(const MessageBoxRequest& request);
bool NativeOpenFileDialog(const std::string& filter, std::string& fileName);
