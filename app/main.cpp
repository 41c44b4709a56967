// The entry point: the application object, the main window and the message loop.
#include "Version.h"
#include "app/EntryPoint.h"
#include "app/Unit1.h"
#include "platform/vcl/Forms.h"

// The program's version record, kept in the program file.
[[gnu::used]] static const char VersionRecord[] =
    "FileVersion=" NIVEX_FILE_VERSION "\0ProductVersion=" NIVEX_PRODUCT_VERSION
    "\0FileDescription=" NIVEX_FILE_DESCRIPTION;

static int RunApplication()
{
    return GuardedMain([] {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    });
}

#ifdef _WIN32
// The Win32 GUI entry point: it uses none of its arguments.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return VclMain(0, nullptr, RunApplication); }
#else
int main(int argc, char** argv) { return VclMain(argc, argv, RunApplication); }
#endif
