#pragma once
#include <functional>

// Runs the start-up steps; an exception that leaves them is shown by the application (one of a
// foreign type as an exception with an empty message). Always returns 0.
int GuardedMain(const std::function<void()>& steps);
