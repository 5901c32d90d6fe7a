#pragma once
// Answers every message box of the program while it lives, recording what
// each would have shown.

#include <vector>

#include "shell/frame/message_box.h"

namespace mvx {

struct CapturedBoxes {
    std::vector<MessageBoxRequest> boxes;
    int answer = kIdOk;
    MessageBoxHook previous;
    CapturedBoxes() {
        previous = setMessageBoxHook([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return answer;
        });
    }
    ~CapturedBoxes() { setMessageBoxHook(previous); }
};

} // namespace mvx
