#include "app/EntryPoint.h"

#include "platform/vcl/Forms.h"

int GuardedMain(const std::function<void()>& steps)
{
    try {
        steps();
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (...) {
        Application->ShowException(Exception(""));
    }
    return 0;
}
