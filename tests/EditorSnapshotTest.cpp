// The render tool's pictures of the window: the default window, a list open, a tooltip,
// and the options it refuses.
#include "EditorTestSupport.h"
#include "ToolRunner.h"

#include <algorithm>

using editor_testing::differingArea;

using testing_support::runTool;

TEST (EditorSnapshot, WritesTheWindowWithAListOrATooltip)
{
    const juce::TemporaryFile plain (".png"), list (".png"), tooltip (".png");

    const auto snapshot = [] (const juce::File& file, juce::StringArray extra)
    {
        extra.insert (0, file.getFullPathName());
        extra.insert (0, "--snapshot");
        const auto run = runTool (extra);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return juce::ImageFileFormat::loadFrom (file);
    };

    const auto window = snapshot (plain.getFile(), {});
    const auto withList = snapshot (list.getFile(), { "--snapshot-list", "3" });
    const auto withTooltip = snapshot (tooltip.getFile(), { "--snapshot-tooltip", "--set", "delay1_feedback=0.5" });

    ASSERT_EQ (window.getBounds(), juce::Rectangle<int> (0, 0, 413, 442));
    ASSERT_EQ (withList.getBounds(), window.getBounds());
    ASSERT_EQ (withTooltip.getBounds(), window.getBounds());

    // The left list covers (72, 122, 42, 253); the tooltip line lies over the mix slider,
    // and the --set value moves line 1's feedback handle too.
    const auto listArea = differingArea (window, withList);
    EXPECT_TRUE (juce::Rectangle<int> (70, 120, 46, 257).contains (listArea)) << listArea.toString();
    EXPECT_GT (listArea.getHeight(), 200);

    const auto tooltipArea = differingArea (window, withTooltip);
    EXPECT_TRUE (tooltipArea.intersects (juce::Rectangle<int> (106, 350, 200, 24))) << tooltipArea.toString();
    EXPECT_TRUE (juce::Rectangle<int> (100, 140, 212, 240).contains (tooltipArea)) << tooltipArea.toString();
}

// The picture in the README is the window as it opens: every control where it belongs,
// drawn as it was. It must come out the same, pixel for pixel.
TEST (EditorSnapshot, TheOpenedWindowIsThePictureInTheReadme)
{
    const juce::TemporaryFile file (".png");
    const auto run = runTool ({ "--snapshot", file.getFile().getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto window = juce::ImageFileFormat::loadFrom (file.getFile());
    const auto readme = juce::ImageFileFormat::loadFrom (juce::File (TAVLO_README_SNAPSHOT));
    ASSERT_TRUE (readme.isValid()) << TAVLO_README_SNAPSHOT;
    ASSERT_EQ (window.getBounds(), readme.getBounds());
#if JUCE_MAJOR_VERSION >= 8
    // The picture was drawn by JUCE 7. JUCE 8 resamples images a few channel steps apart (the
    // window's last column most) and shapes the note texts differently (the drop-down tests
    // check those texts), so here every pixel outside the four note labels must be within three
    // steps: a control moved by a single pixel is still far beyond that.
    const juce::Rectangle<int> noteLabels[] = {
        { 73, 173, 40, 28 }, { 313, 173, 40, 28 }, { 73, 269, 40, 28 }, { 313, 269, 40, 28 }
    };
    const auto channelStep = [] (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs (a.getRed() - b.getRed()),
                           std::abs (a.getGreen() - b.getGreen()),
                           std::abs (a.getBlue() - b.getBlue()),
                           std::abs (a.getAlpha() - b.getAlpha()));
    };
    int farApart = 0;
    for (int y = 0; y < window.getHeight(); ++y)
        for (int x = 0; x < window.getWidth(); ++x)
            if (std::none_of (std::begin (noteLabels),
                              std::end (noteLabels),
                              [x, y] (const auto& label) { return label.contains (x, y); })
                && channelStep (window.getPixelAt (x, y), readme.getPixelAt (x, y)) > 3)
                ++farApart;
    EXPECT_EQ (farApart, 0);
#else
    EXPECT_TRUE (differingArea (window, readme).isEmpty()) << differingArea (window, readme).toString();
#endif
}

TEST (EditorSnapshot, RefusesOptionsThatDoNotFit)
{
    const juce::TemporaryFile file (".png");
    const auto path = file.getFile().getFullPathName();

    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };
    const Case cases[] = {
        { { "--snapshot", path, "--snapshot-list", "5" }, "--snapshot-list takes a line from 1 to 4" },
        { { "--snapshot", path, "--snapshot-list", "one" }, "--snapshot-list takes a line from 1 to 4" },
        { { "--snapshot-tooltip", path }, "need --snapshot" },
        { { "--snapshot", path, "--snapshot-list", "2", "--snapshot-tooltip" }, "don't go together" },
        { { "--snapshot", path, "out.wav" }, "leave out the audio file names" },
        { { "--snapshot", path, "--set", "delay1_tone=9" }, "takes a value from 0 to 1" },
        { { "--snapshot", path, "--zoom", "300" }, "--zoom takes a window size of 100, 125, 150, 175 or 200" },
        { { "--snapshot", path, "--zoom", "1.5" }, "--zoom takes a window size" },
        { { "--snapshot", path, "--zoom" }, "--zoom needs a value" },
        { { "--zoom", "150", "out.wav" }, "need --snapshot" },
    };

    for (const auto& c : cases)
    {
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, 2) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    }
    EXPECT_FALSE (file.getFile().existsAsFile());
}
