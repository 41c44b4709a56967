#pragma once
// The codes of the wire protocol: the second byte of a frame the host sends, and the byte at
// offset 5 of the device's reply. Replies carry no frame number: a code is all that tells what a
// reply answers.

namespace command {
constexpr char Settings = 'p';     // the current settings; answered 'P'
constexpr char DeviceId = 'i';     // a new ID; answered 'I'
constexpr char Clock = 'j';        // the clock block of a sensor number, read or changed; answered 'J'
constexpr char ExtParams = 'z';    // the six extended parameters; answered 'Z'
constexpr char Exit = 'x';         // leave the bootloader for the application; answered 'O'
constexpr char Stay = 's';         // stay in the bootloader; the device has no reply of its own
constexpr char Test = 't';         // one round of the line test; answered 'T'
constexpr char BeginUpload = 'g';  // an image follows; answered 'G'
constexpr char Block = 'n';        // one 128-byte block of the image; answered 'N'
constexpr char EndUpload = 'q';    // the image is complete; answered 'Q'
}  // namespace command

namespace reply {
constexpr char BootReady = 'B';     // the bootloader announces itself
constexpr char Refused = 'F';       // the device refuses the frame
constexpr char UploadReady = 'G';   // send the first block
constexpr char DeviceIdSet = 'I';
constexpr char Clock = 'J';         // the clock block, as the device now holds it
constexpr char BlockTaken = 'N';    // send the next block, or 'q' after the last
constexpr char Left = 'O';          // the bootloader has ended; the application runs
constexpr char SettingsSet = 'P';
constexpr char UploadDone = 'Q';
constexpr char Resend = 'R';        // the frame came damaged: send it again
constexpr char Test = 'T';          // the line test's echo; its checksum tells the line
constexpr char Close = 'X';         // the device ends the session
constexpr char StayQuestion = 'Y';  // a text that asks the host to answer 's'
constexpr char ExtParamsSet = 'Z';
constexpr char Text = 'b';          // a line of text for the operator
}  // namespace reply
