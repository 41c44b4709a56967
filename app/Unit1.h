#pragma once
// The main window: its controls, its handlers and the run-time state of the tool.
#include <array>
#include <deque>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/winapi/WinTypes.h"
#include "protocol/Frames.h"
#include "protocol/ImageBlocks.h"
#include "protocol/LineFailures.h"
#include "app/EnumSerial.h"

class TForm1 : public TForm {
public:  // the layout's controls and handlers
    TLabel* LabelPrgrsBar;
    TSpeedButton* SpeedButton1;
    TButton* Open_port;
    TLabeledEdit* lblPort;
    TMemo* Memo1;
    TPageControl* PageControl1;
    TTabSheet* ChNumSen_Sheet;
    TComboBox* ComboBoxNoSens;
    TLabeledEdit* Intrval_Lbl;
    TCheckBox* ChkBx_Gerk;
    TButton* ButChngPLLset;
    TCheckBox* sLowPowChkBx;
    TTabSheet* Ch_ID_Dev_Sheet;
    TLabeledEdit* Lbl_ID_dev;
    TButton* ButCh_ID_dev;
    TTabSheet* ChSWSheet;
    TSpeedButton* Find_New_SW;
    TLabel* Label1;
    TEdit* EditPathBin;
    TButton* ButChangeSW;
    TTabSheet* TabChPLL_SET;
    TLabel* Label2;
    TSplitter* Splitter1;
    TComboBox* CmbBx_Sel_sens;
    TLabeledEdit* Lbl_PLLM;
    TLabeledEdit* Lbl_PLLN;
    TLabeledEdit* Lbl_PLLP;
    TLabeledEdit* Lbl_AHB_Psc;
    TLabeledEdit* Lbl_HCLK;
    TLabeledEdit* Lbl_APB1_Psc;
    TLabeledEdit* Lbl_Smpl;
    TLabeledEdit* Lbl_Full;
    TButton* ButFill;
    TButton* ButChngFREQ;
    TLabeledEdit* lblParam1;
    TLabeledEdit* lblParam2;
    TLabeledEdit* lblParam3;
    TLabeledEdit* lblParam4;
    TLabeledEdit* lblParam5;
    TLabeledEdit* lblParam6;
    TButton* ButCHEXTPARAM;
    TButton* ButClear;
    TButton* But_Test;
    TProgressBar* ProgressBar1;
    TiLedRectangle* iLedReady;
    TButton* ButExit;
    TComboBox* ListCOMPORTS;
    TCheckBox* ChckBxHrdCtrl;
    TTimer* Timer1;
    TTimer* Timer2;
    TTimer* Timer3;
    TOpenDialog* OpenDialog1;

    void Open_portClick(TObject* Sender);
    void SpeedButton1Click(TObject* Sender);
    void ListCOMPORTSChange(TObject* Sender);
    void ChckBxHrdCtrlClick(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void Timer2Timer(TObject* Sender);
    void Timer3Timer(TObject* Sender);
    void Intrval_LblChange(TObject* Sender);
    void Lbl_ID_devChange(TObject* Sender);
    void ButClearClick(TObject* Sender);
    void ButChngPLLsetClick(TObject* Sender);
    void ButCh_ID_devClick(TObject* Sender);
    void ButChngFREQClick(TObject* Sender);
    void ButCHEXTPARAMClick(TObject* Sender);
    void ButExitClick(TObject* Sender);
    void ButStayBLClick(TObject* Sender);
    void Find_New_SWClick(TObject* Sender);
    void ButChangeSWClick(TObject* Sender);
    void But_TestClick(TObject* Sender);

    explicit TForm1(TComponent* Owner);
    ~TForm1() override;

private:
    friend struct TForm1Probe;  // the tests' view of the state

    void CreateLayout();
    void CentreOnScreen();
    void ApplyTexts();

    // readiness guard and indicators
    bool CheckReady();
    bool IsBootReady();
    void DigitCheck(TEdit* edit, const char* message);

    // port discovery
    void FillPortList();

    // port connection
    int OpenPort(const AnsiString& deviceName, int baudRate, int overlapped);
    void ClosePort();
    void SetRts(char direction);
    void SetDtr(char level);
    int GetPortState(DCB& dcb);
    int SetPortState(DCB& dcb);
    int ReadPort(void* buffer, DWORD count);
    // The device has gone (a hang-up, an adapter unplugged): closes the port and tells so once,
    // with what failed.
    void DropLostPort(PortFailure failure);
    // Once an opening's announcement is overdue, a line says the sensor is silent; the port stays open.
    void HintSilentSensor();
    bool IsPortOpen();
    // Sends the frame once the line is quiet: at once, or held until a later tick finds it so.
    bool SendFrame(const std::uint8_t* buffer, DWORD count);
    // Writes the frame and waits until it has left the port.
    bool PutFrame(const std::uint8_t* buffer, DWORD count);
    // Bytes of the device's wait in the input queue: it is talking.
    bool ReplyArriving();
    // Waits out the guard after the last byte heard; false when a byte comes within it.
    bool GuardPassed();
    std::uint64_t GuardMs();
    // No byte waits and none came within the guard (or a held frame's quiet after a frame of ours).
    bool LineQuiet();
    // The first held frame goes if the line is quiet.
    void SendHeldFrame();
    BOOL WaitEcho(DWORD count);

    // the reply poll: a start byte, the reply's rest and its location, then its code's step
    bool ReadReplyStart();
    bool ReadReplyRest();
    bool WaitForReplyRest();
    void DispatchReply();
    // The answer to the command `answered`, acted on whenever it comes.
    void DispatchAnswer(char answered);
    // The poll's pace: fast from now on, as a reply may come.
    void PollFast();
    // After a status query: fast while bytes wait, slow once the line has been quiet long enough.
    void PaceReplyPoll(DWORD waiting);

    // frames
    int FindReply(const std::uint8_t* buffer, std::uint8_t*& start);
    std::uint16_t FrameChecksum();
    int ReplyChecksum();
    // Each returns what SendFrame returned: false when the frame did not go out.
    bool SendTxFrame();
    // Checksum and send of what the frame holds.
    bool SendSummedFrame();
    // Header, checksum and send; the payload is what the frame holds.
    bool SendCommand(const CommandHeader& header);

    // reply steps
    void Retransmit();
    AnsiString DeviceText();
    void ShowClockParams(const std::uint8_t* payload);
    void OnTestReply();
    void ReportLineTest();
    void BeginTransfer();
    void OnBlockReply();
    void OnUploadEnd();
    void EndUploadAndTest();
    void FreePortAfterSilence();
    void FreePortAfterFailedSend();
    // A settings command that did not go out: a line says why, and the port is freed as after a
    // line test's failed send.
    void TellFailedCommand();
    // The 'p', 'i', 'j' and 'z' frames: checksum and send, a failure told, the error count reset.
    void SendSettingsFrame();

    // line test and upload
    bool LoadBinFile(const AnsiString& path);
    // Replaces the loaded image, the fill after it included.
    void TakeImage(const std::vector<std::uint8_t>& image);
    void SendTestFrame();
    void SendNextBlock();

    // ToolState, in this order
    std::uint32_t ReadThreshold = 0;
    std::uint8_t UploadPending = 0;
    std::uint8_t* pPayload = nullptr;
    CommandFrame TxFrame{};
    AnsiString BinFileName;
    std::int32_t BinHandle = 0;
    std::int32_t DevID = 0;
    std::array<std::uint8_t, ImageCapacity> BinBuf{};
    std::uint8_t BinLoaded = 0;
    std::uint32_t BinSize = 0;
    std::uint16_t BlockCount = 0;
    std::uint16_t BlockNum = 0;
    std::uint16_t TestRound = 0;
    ReplySignature ReplyHead{};
    COMSTAT PortStat{};
    std::array<std::uint8_t, 3000> RxBuf{};
    std::int32_t ErrCount = 0;
    std::uint8_t* pReply = nullptr;
    CEnumSerial PortList;
    std::uint8_t EchoDrain = 0;
    std::tm EchoClock{};
    HANDLE hCom = nullptr;

    // From the 'g' frame until 'Q', the error limit or the close of the port: the image being
    // sent must not change under it.
    bool TransferRunning = false;
    // While the box of the retransmission limit is open.
    bool ErrorLimitShown = false;
    // Frames that waited for the line to fall quiet, in the order they were sent.
    std::deque<std::vector<std::uint8_t>> HeldFrames;
    // When a byte from the device was last seen waiting or read, and when a frame of ours was
    // last out: the port layer's clock.
    std::uint64_t LastHeardMs = 0;
    std::uint64_t LastSentMs = 0;
    // The open port's USB adapter's latency timer, where its driver shows one.
    std::uint64_t AdapterLatencyMs = 0;
    // When the first held frame began to wait, or the last held one went.
    std::uint64_t HeldSinceMs = 0;
    // When the last reply came, or the line test or the transfer began: the port layer's clock.
    std::uint64_t LastReplyMs = 0;
    // When the port opened, a frame went out or bytes were waiting, last: the port layer's clock.
    std::uint64_t LineActiveMs = 0;
    // What GetLastError said when the port last failed to close, kept before another call can
    // replace it; 0 while no close has failed.
    DWORD CloseError = 0;
    // "COM5" while a port is open, for the lines that tell what became of it.
    AnsiString OpenedPort;
    // When the opened port's bootloader is overdue: the port layer's clock; 0 once it has
    // announced itself or the operator has been told.
    std::uint64_t AnnounceDueMs = 0;
    // What the last send that returned false failed at.
    PortFailure SendFailure = PortFailure::Write;
};

extern TForm1* Form1;
