// A message sink that keeps what it was asked to show, in order.
#pragma once

#include <string>
#include <vector>

#include "platform/Messages.h"

class RecordingMessages : public MessageSink {
public:
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};
