#pragma once
// The two frames of the wire protocol with the bootloader, their checksums and the location of a
// reply in the receive buffer. Pure code: no I/O.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "protocol/Codes.h"

constexpr std::size_t CommandFrameSize = 140;
constexpr std::size_t CommandPayloadOffset = 8;
constexpr std::size_t CommandPayloadSize = 128;
constexpr std::size_t CommandChecksumOffset = 136;
constexpr std::uint8_t CommandStartByte = 0x2A;  // '*'

constexpr std::size_t ReplyFrameSize = 71;
constexpr std::size_t ReplySignatureOffset = 1;
constexpr std::size_t ReplyCodeOffset = 5;
constexpr std::size_t ReplyPayloadOffset = 6;
constexpr std::size_t ReplyPayloadSize = 62;
constexpr std::size_t ReplyChecksumOffset = 68;
constexpr std::uint8_t ReplyStartByte = 0x7E;  // '~'
constexpr std::uint8_t ReplyEndByte = 0x0D;    // CR
constexpr std::uint16_t ReplyChecksumSeed = 0x55;
// The bytes of a reply after its start byte: the host reads them once the start byte has come.
constexpr std::size_t ReplyRestSize = ReplyFrameSize - 1;
// FindReply looks at positions 0 to 72 of the receive buffer.
constexpr std::size_t ReplyScanSize = 73;

using ReplySignature = std::array<std::uint8_t, 4>;
constexpr ReplySignature ReplyHeadText{'H', 'E', 'A', 'D'};

// Start byte, command code, block number and length field (little-endian), two reserved bytes,
// 128 payload bytes, the checksum (little-endian) and two reserved bytes.
struct CommandFrame {
    std::array<std::uint8_t, CommandFrameSize> Bytes{};

    std::uint8_t Code() const { return Bytes[1]; }
    void SetCode(std::uint8_t code) { Bytes[1] = code; }
    std::uint16_t BlockNumber() const { return Word(2); }
    void SetBlockNumber(std::uint16_t value) { SetWord(2, value); }
    std::uint16_t Length() const { return Word(4); }
    void SetLength(std::uint16_t value) { SetWord(4, value); }
    std::uint16_t Checksum() const { return Word(CommandChecksumOffset); }
    std::uint8_t* Payload() { return Bytes.data() + CommandPayloadOffset; }
    const std::uint8_t* Payload() const { return Bytes.data() + CommandPayloadOffset; }

private:
    std::uint16_t Word(std::size_t at) const { return static_cast<std::uint16_t>(Bytes[at] | (Bytes[at + 1] << 8)); }
    void SetWord(std::size_t at, std::uint16_t value)
    {
        Bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
        Bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
};

// Code, block number and length field that a sender writes.
struct CommandHeader {
    char Code;
    std::uint16_t BlockNumber;
    std::uint16_t Length;
};

constexpr CommandHeader SettingsCommand{command::Settings, 1, 5};
constexpr CommandHeader DeviceIdCommand{command::DeviceId, 0, 2};
constexpr CommandHeader ClockCommand{command::Clock, 0, 2};
constexpr CommandHeader ExtParamsCommand{command::ExtParams, 0, 2};  // 2, though its payload uses 24 bytes
constexpr CommandHeader ExitCommand{command::Exit, 1, 128};
constexpr CommandHeader StayCommand{command::Stay, 1, 128};
constexpr CommandHeader BeginUploadCommand{command::BeginUpload, 0, 0};
constexpr std::uint16_t FullPayloadLength = 128;

void WriteHeader(CommandFrame& frame, const CommandHeader& header);

// Sum of bytes 1 to 134: the start byte and the last payload byte are not summed.
std::uint16_t CommandChecksum(const CommandFrame& frame);
// Stores the checksum at offsets 136-137 and returns it.
std::uint16_t StoreCommandChecksum(CommandFrame& frame);

// 0x55 plus the 62 payload bytes of a reply that starts at reply[0].
std::uint16_t ReplyChecksumOf(const std::uint8_t* reply);
// The checksum field of the reply (big-endian) against its payload.
bool ReplyChecksumMatches(const std::uint8_t* reply);

using ReplyFrame = std::array<std::uint8_t, ReplyFrameSize>;
using ReplyPayload = std::array<std::uint8_t, ReplyPayloadSize>;
// A reply as the device sends it: '~', "HEAD", the code, the payload, its checksum and CR.
ReplyFrame MakeReply(std::uint8_t code, const ReplyPayload& payload);
// Writes `sum` into the checksum field (big-endian), whatever the payload sums to.
void StoreReplyChecksum(ReplyFrame& reply, std::uint16_t sum);
// The text of a reply 'b' or 'Y' that starts at reply[0]: its payload up to its NUL, or all of
// it when it has none. Windows-1251.
std::string ReplyText(const std::uint8_t* reply);

enum ReplyLocation {
    ReplyFound = 0,
    ReplyNoStart = 1,
    ReplyNoEnd = 2,
    ReplyWrongLength = 3,
    ReplyWrongSignature = 4,
};

// Finds a reply in the first 73 bytes of buffer. Sets start to the position of the first '~'
// as soon as it is found, so it stays untouched only for ReplyNoStart.
ReplyLocation LocateReply(std::span<const std::uint8_t, ReplyScanSize> buffer, const ReplySignature& head,
                          std::size_t& start);
// Whether the host acts on what LocateReply found: a reply found, or one whose length looks wrong
// because a CR inside it came before its end byte; anything else is dropped whole.
constexpr bool ReplyCounts(ReplyLocation found) { return found == ReplyFound || found == ReplyWrongLength; }
