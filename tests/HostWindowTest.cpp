// The built VST3's window in a host that asks for a content scale of 2, as hosts on HiDPI
// screens do: it opens at twice its size and is drawn at that resolution, not blown up.
#include "HostingSupport.h"
#include "MessageLoop.h"
#include "PictureMeasures.h"
#include "WindowZoom.h"

#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace picture_measures;

namespace
{
// The plug-in's binaries stay mapped once loaded. Its own copy of the framework keeps
// process-long objects (made on the message thread it starts for its window) that only its
// globals point to; unmapped when the host unloads it, they would look like leaks to the
// leak checker of the sanitizer builds.
void keepPluginBinariesLoaded()
{
    for (const auto* bundle : { TAVLO_VST3_PATH, TAVLO_LV2_PATH })
        for (const auto& binary : juce::File (bundle).findChildFiles (juce::File::findFiles, true, "*.so"))
            dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NODELETE);
}

// What the display shows of a window of ours, the plug-in's own window inside it included.
juce::Image grabWindow (juce::Component& window)
{
    auto* peer = window.getPeer();
    auto* display = XOpenDisplay (nullptr);
    if (peer == nullptr || display == nullptr)
        return {};

    const auto bounds = peer->getBounds();
    XSync (display, False);
    auto* grabbed = XGetImage (display,
                               (::Window) peer->getNativeHandle(),
                               0,
                               0,
                               (unsigned int) bounds.getWidth(),
                               (unsigned int) bounds.getHeight(),
                               AllPlanes,
                               ZPixmap);
    juce::Image image;
    if (grabbed != nullptr)
    {
        image = juce::Image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        for (int y = 0; y < bounds.getHeight(); ++y)
            for (int x = 0; x < bounds.getWidth(); ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint32) XGetPixel (grabbed, x, y) | 0xff000000u));
        XDestroyImage (grabbed);
    }
    XCloseDisplay (display);
    return image;
}

// Opens the plug-in's window at a host scale, lets it settle after its opening sweep, and
// returns what the display shows.
juce::Image openAndGrab (juce::AudioPluginInstance& plugin, float hostScale)
{
    std::unique_ptr<juce::AudioProcessorEditor> window (plugin.createEditorIfNeeded());
    if (window == nullptr)
        return {};

    window->setScaleFactor (hostScale);
    window->setTopLeftPosition (0, 0);
    window->addToDesktop (0);
    window->setVisible (true);
    message_loop::runFor (4000);

    auto picture = grabWindow (*window);

    // Closing an embedded window races with requests about it from the two framework copies
    // in this process (the host's and the plug-in's); the server's complaint about a window
    // that is already gone is harmless, and is not to end the process.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    window->removeFromDesktop();
    window.reset();
    message_loop::runFor (100);
    return picture;
}
} // namespace

TEST (HostedPluginWindow, AContentScaleOfTwoOpensTheWindowAtTwiceItsSizeSharp)
{
    keepPluginBinariesLoaded();

    // Each picture from an instance of its own: with JUCE 8 on both sides, a second window
    // opened on the same instance here comes out blank, whatever its scale.
    const auto grabFresh = [] (float hostScale)
    {
        auto plugin = testing_support::loadBuiltPlugin (testing_support::Format::vst3);
        return plugin != nullptr && plugin->hasEditor() ? openAndGrab (*plugin, hostScale) : juce::Image();
    };

    const auto atOne = grabFresh (1.0f);
    const auto atTwo = grabFresh (2.0f);
    ASSERT_EQ (atOne.getBounds(), juce::Rectangle<int> (413, 442));
    ASSERT_EQ (atTwo.getBounds(), juce::Rectangle<int> (826, 884));

    // The same picture (the glow breathes, so not to the last level)...
    const auto difference = meanDifference (boxFilterHalf (atTwo), atOne);
    EXPECT_LT (difference, 4.0) << "the window at scale 2, shrunk by 2, is " << difference << " away from scale 1";

    // ...at twice the resolution.
    const auto sharp = fineDetail (atTwo);
    const auto blown = fineDetail (blowUp (atOne, juce::Graphics::mediumResamplingQuality));
    EXPECT_GT (sharp, 2.0 * blown) << "fine detail " << sharp << " against " << blown << " blown up";
}

// A new window opens at the size the user chose last, in both formats: the VST3 wrapper
// follows the editor's scale by itself, the LV2 wrapper once the editor reports a resize.
TEST (HostedPluginWindow, OpensAtTheRememberedSizeInEveryFormat)
{
    keepPluginBinariesLoaded();
    ASSERT_TRUE (window_zoom::saveSetting (150));

    for (const auto format : { testing_support::Format::vst3, testing_support::Format::lv2 })
    {
        SCOPED_TRACE (testing_support::formatName (format));
        auto plugin = testing_support::loadBuiltPlugin (format);
        ASSERT_NE (plugin, nullptr);

        std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        window->addToDesktop (0);
        window->setVisible (true);
        message_loop::runUntil ([&window] { return window->getWidth() == 620; }, 3000);
        EXPECT_EQ (window->getWidth(), 620);
        EXPECT_EQ (window->getHeight(), 663);

        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        window->removeFromDesktop();
        window.reset();
        message_loop::runFor (100);
    }

    window_zoom::settingsFile().deleteFile();
}
