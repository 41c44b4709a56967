#pragma once
// The tests' view of the main window's private state and helpers.
#include "app/Unit1.h"

struct TForm1Probe {
    explicit TForm1Probe(TForm1& form) : f(form) {}
    TForm1& f;

    std::uint32_t& ReadThreshold() { return f.ReadThreshold; }
    std::uint8_t& UploadPending() { return f.UploadPending; }
    CommandFrame& TxFrame() { return f.TxFrame; }
    AnsiString& BinFileName() { return f.BinFileName; }
    std::int32_t& DevID() { return f.DevID; }
    std::array<std::uint8_t, ImageCapacity>& BinBuf() { return f.BinBuf; }
    std::uint8_t& BinLoaded() { return f.BinLoaded; }
    std::uint32_t& BinSize() { return f.BinSize; }
    std::uint16_t& BlockCount() { return f.BlockCount; }
    std::uint16_t& BlockNum() { return f.BlockNum; }
    std::uint16_t& TestRound() { return f.TestRound; }
    ReplySignature& ReplyHead() { return f.ReplyHead; }
    std::array<std::uint8_t, 3000>& RxBuf() { return f.RxBuf; }
    std::int32_t& ErrCount() { return f.ErrCount; }
    std::uint8_t*& pReply() { return f.pReply; }
    CEnumSerial& PortList() { return f.PortList; }
    std::uint8_t& EchoDrain() { return f.EchoDrain; }
    HANDLE& hCom() { return f.hCom; }
    bool& TransferRunning() { return f.TransferRunning; }
    std::deque<std::vector<std::uint8_t>>& HeldFrames() { return f.HeldFrames; }
    DWORD CloseError() { return f.CloseError; }

    bool IsPortOpen() { return f.IsPortOpen(); }
    bool CheckReady() { return f.CheckReady(); }
    int OpenPort(const AnsiString& name) { return f.OpenPort(name, 4800, 0); }
    bool SendFrame() { return f.SendFrame(f.TxFrame.Bytes.data(), CommandFrameSize); }
    BOOL WaitEcho(DWORD count) { return f.WaitEcho(count); }
    int ReadPort(void* buffer, DWORD count) { return f.ReadPort(buffer, count); }
    std::uint16_t FrameChecksum() { return f.FrameChecksum(); }
    int ReplyChecksum() { return f.ReplyChecksum(); }
    int FindReply(const std::uint8_t* buffer, std::uint8_t*& start) { return f.FindReply(buffer, start); }
    bool LoadBinFile(const AnsiString& path) { return f.LoadBinFile(path); }
    void FillPortList() { f.FillPortList(); }
};
