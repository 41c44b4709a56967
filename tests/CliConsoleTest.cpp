// What nivex-cli prints: texts from the device made safe for a terminal, JSON texts and figures,
// the port list.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <sstream>

#include "cli/Console.h"
#include "cli/Json.h"
#include "cli/Output.h"

using namespace nivex;

TEST(CliConsole, JsonTextsEscapeWhatJsonRequiresAndStayUtf8)
{
    struct Case {
        std::string Text;
        std::string Json;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"COM9", "\"COM9\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\images\\a.bin", "\"C:\\\\images\\\\a.bin\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
        {"\x1b[2J", "\"\\u001b[2J\""},
        {"\x7f/", "\"\\u007f/\""},  // DEL is escaped; '/' needs no escape
        // C1 controls (0x9B starts an escape sequence where a terminal reads 8 bits); U+00A0 is none.
        {"\xc2\x80\xc2\x9b" "2J\xc2\x9f\xc2\xa0", "\"\\u0080\\u009b2J\\u009f\xc2\xa0\""},
        {"\xd0\x9f\xd1\x80\xd0\xb8", "\"\xd0\x9f\xd1\x80\xd0\xb8\""},  // UTF-8 passes as it is
        // Bytes that aren't UTF-8, as a device path may hold: the JSON stays UTF-8.
        {"/dev/tty\xff", "\"/dev/tty\xef\xbf\xbd\""},
        {"\xc0\x80\xd0", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonLine(c.Text), c.Json) << c.Json;
}

// Counts are whole numbers, times at most four decimals; what has no figure is null.
TEST(CliConsole, JsonFiguresAreWholeOrOfFourDecimals)
{
    struct Case {
        double Value;
        const char* Json;
    };
    const Case cases[] = {
        {0, "0"},
        {64, "64"},
        {-3, "-3"},
        {1.25, "1.25"},
        {9.67084, "9.6708"},
        {11.13207, "11.1321"},
        {2.99999, "3"},
        {0.00004, "0"},
        {-0.5, "-0.5"},
        {1e12 + 0.5, "1000000000000.5"},
        {NAN, "null"},
        {INFINITY, "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonLine(FigureJson(c.Value)), c.Json) << c.Value;
        EXPECT_EQ(JsonLine(FigureJson(std::optional<double>(c.Value))), c.Json) << c.Value;
    }
    EXPECT_EQ(JsonLine(FigureJson(std::optional<double>())), "null");
    EXPECT_TRUE(FigureJson(64.0).is_number_integer());
}

TEST(CliConsole, DeviceTextsArePrintableUtf8)
{
    struct Case {
        std::string Text1251;
        std::string Utf8;
    };
    const Case cases[] = {
        {"TORVEL bootloader 1.3, ID 0042", "TORVEL bootloader 1.3, ID 0042"},
        {"\x1b[2J\x1b]0;title\x07", "?[2J?]0;title?"},  // a terminal never obeys the device
        {"a\tb\r\nc\x7f", "a?b??c?"},
        {std::string("x\0y", 3), "x?y"},
        {"\xcf\xf0\xe8\xe1\xee\xf0", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb1\xd0\xbe\xd1\x80"},  // "Прибор"
        {"\xa8\xb8", "\xd0\x81\xd1\x91"},                                              // Ё ё
    };
    for (const auto& c : cases)
        EXPECT_EQ(Printable(c.Text1251), c.Utf8) << c.Utf8;
}

TEST(CliConsole, TextsOfTheCommandLineArePrintableUtf8)
{
    struct Case {
        std::string Text;
        std::string Shown;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb1\xd0\xbe\xd1\x80.bin", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb1\xd0\xbe\xd1\x80.bin"},
        {"/dev/tty\x1b[2J\x07", "/dev/tty?[2J?"},
        {"a\tb\nc\x7f", "a?b?c?"},
        {"\xc2\x9b" "31m", "?31m"},  // the one-character CSI of C1
        {"\xff\xfe\xd0", "???"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrintableUtf8(c.Text), c.Shown) << c.Shown;
    EXPECT_EQ(PrintableLines("one\x1b\ntwo\n"), "one?\ntwo\n");
}

TEST(CliConsole, PortsArePrintedAsTheWindowListsThem)
{
    const std::vector<FoundPort> ports{
        {"COM1", "Communications Port", "(Standard port types)", 1},
        {"COM9", "Linked port (/dev/pts/3)", "", 9},
        {"COM33", "USB\x1b[31m Serial \xc0\"", "Maker\n", 33},
    };
    std::ostringstream text, json;
    PrintPorts(text, ports, false);
    PrintPorts(json, ports, true);
    EXPECT_EQ(text.str(),
              "COM1 Communications Port (Standard port types)\n"
              "COM9 Linked port (/dev/pts/3) \n"
              "COM33 USB?[31m Serial \xd0\x90\" Maker?\n");
    EXPECT_EQ(json.str(),
              "{\"port\":\"COM1\",\"friendly_name\":\"Communications Port\",\"mfg\":\"(Standard port types)\",\"device_path\":null,\"vid\":null,\"pid\":null,\"serial\":null,\"latency_timer_ms\":null,\"latency_hint\":null}\n"
              "{\"port\":\"COM9\",\"friendly_name\":\"Linked port (/dev/pts/3)\",\"mfg\":\"\",\"device_path\":null,\"vid\":null,\"pid\":null,\"serial\":null,\"latency_timer_ms\":null,\"latency_hint\":null}\n"
              "{\"port\":\"COM33\",\"friendly_name\":\"USB?[31m Serial \xd0\x90\\\"\",\"mfg\":\"Maker?\",\"device_path\":null,\"vid\":null,\"pid\":null,\"serial\":null,\"latency_timer_ms\":null,\"latency_hint\":null}\n");

    std::ostringstream none;
    PrintPorts(none, {}, true);
    EXPECT_EQ(none.str(), "");
}

// An adapter that holds what it receives for long is named with what to do about it; a quick one
// only shows its timer.
TEST(CliConsole, AnAdaptersLatencyTimerIsShownWithAHintWhenItIsHigh)
{
    FoundPort slow{"COM5", "USB Serial Port", "Maker", 5, "/dev/ttyUSB0"};
    slow.LatencyTimerMs = 16;
    FoundPort quick{"COM6", "USB Serial Port", "Maker", 6, "/dev/ttyUSB1"};
    quick.LatencyTimerMs = 1;
    std::ostringstream text, json;
    PrintPorts(text, {slow, quick}, false);
    PrintPorts(json, {slow, quick}, true);
    const std::string hint = LatencyHint(slow);
    EXPECT_NE(hint.find("up to 16 ms late"), std::string::npos) << hint;
#ifndef _WIN32
    EXPECT_NE(hint.find("/sys/class/tty/ttyUSB0/device/latency_timer"), std::string::npos) << hint;
#endif
    EXPECT_EQ(LatencyHint(quick), "");
    EXPECT_EQ(text.str(), "COM5 USB Serial Port Maker [/dev/ttyUSB0, latency 16 ms]\n"
                          "  COM5: " + hint + "\n"
                          "COM6 USB Serial Port Maker [/dev/ttyUSB1, latency 1 ms]\n");
    std::vector<Json> lines;
    std::istringstream jsonLines(json.str());
    for (std::string line; std::getline(jsonLines, line);)
        lines.push_back(Json::parse(line));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["latency_timer_ms"], 16);
    EXPECT_EQ(lines[0]["latency_hint"], hint);
    EXPECT_EQ(lines[1]["latency_timer_ms"], 1);
    EXPECT_TRUE(lines[1]["latency_hint"].is_null());
}

// `nivex-cli ports` never answers with silence: none found and a failed scan are told on standard
// error, with the code of a port that can't be opened; with --json as well.
TEST(CliConsole, APortListThatIsEmptyOrFailedIsToldWithCodeThree)
{
    struct Case {
        const char* What;
        PortList List;
        bool Json;
        int Exit;
        std::string Out;
        std::string Err;
    };
    const PortList one{{{"COM9", "Linked port (/dev/pts/3)", "", 9}}, {}};
    const PortList failed{{}, "the system's list of serial ports can't be read: error 5"};
    const Case cases[] = {
        {"a port", one, false, 0, "COM9 Linked port (/dev/pts/3) \n", ""},
        {"none", {}, false, 3, "", "nivex-cli: no serial port found\n"},
        {"none, in JSON", {}, true, 3, "", "nivex-cli: no serial port found\n"},
        {"the scan failed", failed, false, 3, "",
         "nivex-cli: the system's list of serial ports can't be read: error 5\n"},
        {"the scan failed, in JSON", failed, true, 3, "",
         "nivex-cli: the system's list of serial ports can't be read: error 5\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(PrintPortList(c.List, c.Json, StreamsOf(out, err)), c.Exit) << c.What;
        EXPECT_EQ(out.str(), c.Out) << c.What;
        EXPECT_EQ(err.str(), c.Err) << c.What;
    }
}

// In a terminal of an 8-bit character set the bytes of UTF-8 are characters of their own, and
// some of them control characters: "Л" in UTF-8 ends in 0x9B, a CSI there. Past ASCII only '?'.
TEST(CliConsole, TextsPastAsciiAreUtf8OnlyWhenTheLocaleSaysSo)
{
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    const std::string text1251 = "\xcb\x9b ok";  // "Л›", the second a 0x9B of the device's own
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_FALSE(FollowLocaleCharset());
    EXPECT_EQ(Printable(text1251), "?? ok");
    EXPECT_EQ(PrintableUtf8("\xd0\x9f\xd1\x80\xd0\xb8.bin\x1b"), "???.bin?");
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_TRUE(FollowLocaleCharset());
    EXPECT_EQ(Printable(text1251), "\xd0\x9b\xe2\x80\xba ok");
    EXPECT_EQ(Printable("\x1b[2J"), "?[2J");
    std::setlocale(LC_CTYPE, before.c_str());  // the reader stays UTF-8, as the other tests take it
}
