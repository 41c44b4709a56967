// The window's thin members over the frame code.
#include "app/Unit1.h"

std::uint16_t TForm1::FrameChecksum() { return StoreCommandChecksum(TxFrame); }

int TForm1::ReplyChecksum() { return ReplyChecksumMatches(pReply) ? 0 : 1; }

int TForm1::FindReply(const std::uint8_t* buffer, std::uint8_t*& start)
{
    std::size_t position = 0;
    const ReplyLocation result =
        LocateReply(std::span<const std::uint8_t, ReplyScanSize>(buffer, ReplyScanSize), ReplyHead, position);
    if (result != ReplyNoStart)
        start = const_cast<std::uint8_t*>(buffer) + position;
    return result;
}

bool TForm1::SendTxFrame() { return SendFrame(TxFrame.Bytes.data(), CommandFrameSize); }

bool TForm1::SendSummedFrame()
{
    FrameChecksum();
    return SendTxFrame();
}

bool TForm1::SendCommand(const CommandHeader& header)
{
    WriteHeader(TxFrame, header);
    return SendSummedFrame();
}
