#include "protocol/Commands.h"

#include "protocol/ImageBlocks.h"

void WriteSettingsCommand(CommandFrame& frame, std::int32_t minutes, bool rodSendsAtOnce, bool lowPowerSignal)
{
    WriteHeader(frame, SettingsCommand);
    std::uint8_t* payload = frame.Payload();
    payload[0] = SensorCodeDigit;
    payload[4] = LowPowerByte(lowPowerSignal);
    WriteIntervalDigits(payload, minutes);
    payload[3] = RodEventByte(rodSendsAtOnce);
}

void WriteDeviceIdCommand(CommandFrame& frame, std::int32_t id)
{
    WriteDeviceId(frame.Payload(), id);
    WriteHeader(frame, DeviceIdCommand);
}

void WriteClockCommand(CommandFrame& frame, const ClockValues& values, std::uint8_t sensorIndex)
{
    WriteClockBlock(frame.Payload(), values);
    frame.Payload()[ClockSensorIndexByte] = sensorIndex;
    WriteHeader(frame, ClockCommand);
}

void WriteExtParamsCommand(CommandFrame& frame, const std::array<std::int32_t, ExtParamCount>& values)
{
    WriteExtParams(frame.Payload(), values);
    WriteHeader(frame, ExtParamsCommand);
}

void WriteTestCommand(CommandFrame& frame, std::uint16_t round, std::uint32_t seed)
{
    frame.SetCode(command::Test);
    frame.SetBlockNumber(round);
    frame.SetLength(FullPayloadLength);
    FillTestPayload(frame.Payload(), seed);
}

void WriteBlockCommand(CommandFrame& frame, std::span<const std::uint8_t> image, std::uint16_t index)
{
    frame.SetCode(command::Block);
    frame.SetBlockNumber(index);
    frame.SetLength(FullPayloadLength);
    CopyBlock(image, index, frame.Payload());
}

void WriteEndUploadCommand(CommandFrame& frame) { frame.SetCode(command::EndUpload); }

std::optional<SettingsValues> ReadSettingsCommand(const CommandFrame& frame) { return ReadSettingsPayload(frame.Payload()); }

std::uint16_t ReadDeviceIdCommand(const CommandFrame& frame) { return ReadDeviceId(frame.Payload()); }

ClockCommandValues ReadClockCommand(const CommandFrame& frame)
{
    return {ReadClockValues(frame.Payload()), frame.Payload()[ClockSensorIndexByte]};
}

std::array<std::int32_t, ExtParamCount> ReadExtParamsCommand(const CommandFrame& frame)
{
    return ReadExtParams(frame.Payload());
}
