#pragma once
// One assertion for the box a step shows: it is the only box, with its text, caption, flags and
// kind (the application's box, MessageBoxA, or the display of an exception).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/DialogRecorder.h"

struct ExpectedBox {
    std::string Text;
    std::string Caption;
    unsigned Flags;
    MessageBoxKind Kind;
};

inline const char* KindName(MessageBoxKind kind)
{
    switch (kind) {
    case MessageBoxKind::Application: return "Application";
    case MessageBoxKind::Win32: return "Win32";
    case MessageBoxKind::Exception: return "Exception";
    }
    return "?";
}

inline ::testing::AssertionResult ShowedOnlyBox(const DialogRecorder& dialogs, const ExpectedBox& expected)
{
    if (dialogs.Boxes.size() != 1) {
        auto failure = ::testing::AssertionFailure() << dialogs.Boxes.size() << " boxes instead of one:";
        for (const MessageBoxRequest& box : dialogs.Boxes)
            failure << " \"" << box.Text << "\"";
        return failure;
    }
    const MessageBoxRequest& box = dialogs.Boxes[0];
    if (box.Text == expected.Text && box.Caption == expected.Caption && box.Flags == expected.Flags &&
        box.Kind == expected.Kind)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the box is {\"" << box.Text << "\", \"" << box.Caption << "\", 0x"
                                         << std::hex << box.Flags << ", " << KindName(box.Kind) << "}, expected {\""
                                         << expected.Text << "\", \"" << expected.Caption << "\", 0x"
                                         << expected.Flags << ", " << KindName(expected.Kind) << "}";
}
