#include "platform/comports/ComName.h"

std::optional<int> NumberAfter(const std::string& text, const std::string& prefix)
{
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    if (text[prefix.size()] == '0' && text.size() > prefix.size() + 1)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || value > 100000)
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<int> ComNumberOfName(const std::string& name)
{
    const std::string device = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
    return NumberAfter(device, "COM");
}
