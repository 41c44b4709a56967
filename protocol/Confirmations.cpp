#include "protocol/Confirmations.h"

std::string LineTestText(std::int32_t errors)
{
    if (errors == 0)
        return "Test traffic OK with " + std::to_string(0) + " errors";
    return "Line is bad. Test traffic with " + std::to_string(errors) + " errors";
}
