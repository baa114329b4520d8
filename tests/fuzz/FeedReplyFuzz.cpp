// Feeds arbitrary text to the announcement reply parser.
#include "AnnouncementFeed.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size));
    const auto list = AnnouncementFeed::parseReply (text);

    // A list is only ever made from a top-level object with an "announcements" array.
    if (list.has_value() && ! text.trimStart().startsWithChar ('{'))
        __builtin_trap();

    return 0;
}
