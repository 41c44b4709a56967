#pragma once
#include <functional>

// Runs the start-up steps; an exception that leaves them is shown by the application. One of the
// window's own type returns 0, as the application's own handling does; a standard one is shown
// with its what() and one of a foreign type with an empty message, and both return 1.
int GuardedMain(const std::function<void()>& steps);
