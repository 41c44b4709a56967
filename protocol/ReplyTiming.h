#pragma once
// How long the tool waits for the rest of a reply once its start byte has come: 70 bytes take
// about 146 ms at 4800 baud, so a device silent this long after a start byte has stopped.
#include <cstdint>

constexpr std::uint64_t ReplyRestBoundMs = 1000;
