#pragma once
// The lines the host writes for the operator when the device confirms a command or a line test
// ends, the same in the window and in nivex-cli. Windows-1251 (all ASCII). Pure code.
#include <cstdint>
#include <string>

// The answer 'J' to a clock block sent.
constexpr const char* ClockWrittenText = "Writing new Freq param OK";
// The answer 'Z' to the extended parameters.
constexpr const char* ExtParamsWrittenText = "Writing Ext param OK";

// The end of a line test: "Test traffic OK with 0 errors", or with errors
// "Line is bad. Test traffic with N errors".
std::string LineTestText(std::int32_t errors);
