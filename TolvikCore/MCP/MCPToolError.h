#pragma once

#include <exception>
#include <string>

namespace tolvik {

// A tool's own failure: something the agent asked that does not exist or
// cannot be answered now. The message is written for the agent and is all it
// sees; the call itself still succeeds, with a result marked as an error.
struct MCPToolError : std::exception {
    std::string message;

    explicit MCPToolError(std::string message) : message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

}  // namespace tolvik
