// The embedded images: looked up by resource name, decoded at their drawn-for sizes.
#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>

TEST (Resources, EveryImageIsFoundByItsNameAndDecodesAtItsSize)
{
    // Expected pixel size of each embedded image, keyed by the resource name that getNamedResource
    // takes. Here names end in _png, where the files themselves end in .png.
    const struct
    {
        const char* name;
        int width, height;
    } images[] = {
        { "TAVLO_main_background_fixed_Glow_png", 1239, 1326 },
        { "TAVLO_Main_pill_mask_png", 350, 386 },
        { "knob_indicator_line_1_png", 95, 96 },
        { "knob_indicator_line_2_png", 95, 96 },
        { "knob_indicator_line_3_png", 95, 96 },
        { "knob_indicator_line_4_png", 95, 96 },
        { "feedback_handle_1_0_position_png", 47, 42 },
        { "feedback_handle_2_0_position_png", 47, 42 },
        { "feedback_handle_3_0_position_png", 47, 42 },
        { "feedback_handle_4_0_position_png", 47, 42 },
        { "tone_handle_1_0_position_png", 47, 42 },
        { "tone_handle_2_0_position_png", 47, 42 },
        { "tone_handle_3_0_position_png", 47, 42 },
        { "tone_handle_4_0_position_png", 47, 42 },
        { "dropdown_open_1_png", 86, 508 },
        { "dropdown_open_2_png", 86, 508 },
        { "dropdown_note_hovered_fixed_png", 78, 36 },
        { "bottom_slider_handle_png", 71, 36 },
        { "toggle_standard_2_png", 75, 21 },
        { "toggle_alternating_2_png", 75, 21 },
        { "toggle_offset_2_png", 75, 21 },
    };

    // Pins the resource count to the table's 21 rows, so adding or removing a resource without
    // updating the table fails here.
    EXPECT_EQ (BinaryData::namedResourceListSize, 21);
    const unsigned char signature[] = { 137, 80, 78, 71, 13, 10, 26, 10 };

    for (const auto& image : images)
    {
        SCOPED_TRACE (image.name);
        // Starts at -1 so a lookup that never writes size cannot pass the size check.
        int size = -1;
        const char* data = BinaryData::getNamedResource (image.name, size);
        ASSERT_NE (data, nullptr);
        // The data must be longer than eight bytes before memcmp reads the eight-byte signature.
        // ASSERT ends the test instead of reading past a short resource.
        ASSERT_GT (size, 8);
        EXPECT_EQ (std::memcmp (data, signature, sizeof (signature)), 0);

        // A resource that fails to decode gives an image of zero width and height, which fails
        // both checks below.
        const auto decoded = juce::ImageCache::getFromMemory (data, size);
        EXPECT_EQ (decoded.getWidth(), image.width);
        EXPECT_EQ (decoded.getHeight(), image.height);
    }
}

TEST (Resources, FileNamesEmptyAndUnknownNamesFindNothing)
{
    // Each miss must return nullptr and set size to 0 (from -1): a file-style name with a dot, an
    // empty name, a number past the table, and nullptr.
    const char* misses[] = { "knob_indicator_line_1.png", "", "knob_indicator_line_5_png", nullptr };

    for (const auto* name : misses)
    {
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << (name != nullptr ? name : "null");
        EXPECT_EQ (size, 0);
    }
}
