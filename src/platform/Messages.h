// Where the engine's own informational messages go: a box in the window, a line on
// the terminal, a list in the tests.
#pragma once

#include <string>

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Shows text to the user and returns once the user has seen it.
    virtual void ShowMessage(const std::string& text) = 0;
};
