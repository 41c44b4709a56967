#include "app/EntryPoint.h"

#include <exception>

#include "platform/vcl/Forms.h"

int GuardedMain(const std::function<void()>& steps)
{
    try {
        steps();
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (const std::exception& e) {
        // Not the window's own: the start failed, and its cause is all the operator can go on.
        Application->ShowException(Exception(e.what()));
        return 1;
    } catch (...) {
        Application->ShowException(Exception(""));
        return 1;
    }
    return 0;
}
