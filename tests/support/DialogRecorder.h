#pragma once
// Answers the message boxes and the file dialog for a test and keeps what was asked.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/winapi/WinTypes.h"

class DialogRecorder final : public DialogHook {
public:
    DialogRecorder() { SetDialogHook(this); }
    ~DialogRecorder() override { SetDialogHook(nullptr); }

    int MessageBox(const MessageBoxRequest& request) override
    {
        Boxes.push_back(request);
        if (WhileOpen)
            WhileOpen(request);
        if (Answers.empty())
            return (request.Flags & MB_YESNO) ? IDYES : IDOK;
        const int answer = Answers.front();
        Answers.pop_front();
        return answer;
    }

    bool OpenFile(const std::string& filter, std::string& fileName) override
    {
        Filters.push_back(filter);
        if (ChosenFiles.empty())
            return false;
        const std::string chosen = ChosenFiles.front();
        ChosenFiles.pop_front();
        if (chosen.empty())
            return false;  // cancelled
        fileName = chosen;
        return true;
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : Boxes)
            texts.push_back(box.Text);
        return texts;
    }

    std::vector<MessageBoxRequest> Boxes;
    std::deque<int> Answers;              // answers in order; OK or Yes when empty
    std::deque<std::string> ChosenFiles;  // "" cancels
    std::vector<std::string> Filters;
    std::function<void(const MessageBoxRequest&)> WhileOpen;  // runs as if in the box's modal loop
};
