#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{
struct ToolResult
{
    int exitCode = -1;
    juce::String output; // standard output and standard error together
};

// Runs the built render tool with the given arguments and waits for it.
inline ToolResult runTool (const juce::StringArray& arguments)
{
    juce::StringArray command { TAVLO_RENDER_PATH };
    command.addArray (arguments);

    juce::ChildProcess process;
    ToolResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = static_cast<int> (process.getExitCode());
    return result;
}
} // namespace testing_support
