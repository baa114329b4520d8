/*
 * Command-line entry point of tavlo-render. It turns the arguments into RenderOptions, then prints
 * the preset names, writes a window snapshot, or renders audio, and reports either the summary or
 * the error. The exit code is 0 on success and 2 for bad arguments; otherwise it is the code the
 * run returned.
 */
#include "FactoryPresets.h"
#include "RenderSession.h"

#include <iostream>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Checked before any parsing, so -h or --help prints the usage even when the other arguments
    // would be refused.
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << tavlo::usage() << std::endl;
        return 0;
    }

    juce::String error;
    const auto options = tavlo::parseArguments (args, error);
    if (! options)
    {
        std::cerr << "tavlo-render: " << error << "\n" << tavlo::usage() << std::endl;
        return 2;
    }

    if (options->listPresets)
    {
        std::cout << tavlo::factoryPresetNames().joinIntoString ("\n") << std::endl;
        return 0;
    }

    juce::String summary;
    // A snapshot file chooses picture mode. parseArguments has already refused audio file names
    // together with --snapshot.
    const int result = options->snapshot != juce::File() ? tavlo::runSnapshot (*options, summary, error)
                                                         : tavlo::runRender (*options, summary, error);
    if (result != 0)
    {
        std::cerr << "tavlo-render: " << error << std::endl;
        return result;
    }

    std::cout << summary << std::endl;
    return 0;
}
