#include "sim/DeviceStore.h"

namespace sim {

std::array<ClockBlock, SensorNumbers> DeviceStore::DefaultClockBlocks()
{
    // PLLM, PLLN, PLLP, AHB psc, HCLK, APB1 psc, then the sample and full marks of each
    // sensor's band, in hundreds of hertz.
    return {{
        {8, 336, 2, 1, 168'000'000, 4, 698, 702},
        {8, 336, 2, 1, 168'000'000, 4, 723, 727},
        {8, 336, 2, 1, 168'000'000, 4, 748, 752},
        {8, 336, 2, 1, 168'000'000, 4, 773, 777},
    }};
}

}  // namespace sim
