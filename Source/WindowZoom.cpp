// WindowZoom: size steps and the remembered size.

#include "WindowZoom.h"

#include <cmath>
#include <cstdlib>

namespace window_zoom
{
namespace
{
    constexpr const char* settingKey = "windowSize";

    // The same options serve loading, saving and, outside Linux and BSD, locating the file, so all
    // three agree on one XML file; the negative delay means changes reach disk only through the
    // explicit save in saveSetting.
    juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "TAVLO";
        options.folderName = "TAVLO";
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1; // written only when asked to
        return options;
    }
} // namespace

bool isStep (int percent) noexcept
{
    for (const auto step : steps)
        if (step == percent)
            return true;

    return false;
}

// Only a strictly smaller distance replaces best, so a tie keeps the earlier, lower step: 112.5 is
// 12.5 from both 100 and 125, and 100 stays.
int nearestStep (float percent) noexcept
{
    int best = steps.front();

    for (const auto step : steps)
        if (std::abs ((float) step - percent) < std::abs ((float) best - percent))
            best = step;

    return best;
}

// The half-percent margin treats a size just under a step as that step: 124.7 gives 150, not 125.
int stepAbove (float percent) noexcept
{
    for (const auto step : steps)
        if ((float) step > percent + 0.5f)
            return step;

    return largest;
}

int stepBelow (float percent) noexcept
{
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if ((float) *it < percent - 0.5f)
            return *it;

    return smallest;
}

// Steps rise, so the last one passing both tests wins. For a 600x400 design, hostScale 1.5 and a
// 1200x800 area: 125 gives 1125x750 and fits, 150 gives 900 wide times 1.5, 1350, too wide, so
// 125.
int largestStepThatFits (int wanted, juce::Point<int> designSize, float hostScale, juce::Rectangle<int> area) noexcept
{
    int result = smallest;

    for (const auto step : steps)
    {
        const auto scale = (float) step / 100.0f * hostScale;
        if (step <= wanted && (float) designSize.x * scale <= (float) area.getWidth()
            && (float) designSize.y * scale <= (float) area.getHeight())
            result = step;
    }

    return result;
}

juce::File settingsFile()
{
#if JUCE_LINUX || JUCE_BSD
    // The XDG base directory rules: $XDG_CONFIG_HOME when it is an absolute path.
    juce::File folder ("~/.config");
    // A relative XDG_CONFIG_HOME is ignored and ~/.config stays.
    if (const char* configHome = std::getenv ("XDG_CONFIG_HOME");
        configHome != nullptr && juce::File::isAbsolutePath (configHome))
        folder = juce::File (configHome);

    return folder.getChildFile ("TAVLO").getChildFile ("TAVLO.settings");
#else
    return settingsOptions().getDefaultFile();
#endif
}

int loadSetting()
{
    const auto file = settingsFile();
    if (! file.existsAsFile())
        return smallest;

    const juce::PropertiesFile settings (file, settingsOptions());
    const auto text = settings.getValue (settingKey).trim();

    // Only the digits of a step count; anything else is ignored.
    if (! text.containsOnly ("0123456789") || text.length() > 3 || ! isStep (text.getIntValue()))
        return smallest;

    // Reached only for at most three digits naming a step; "0150" fails the length test and yields
    // 100.
    return text.getIntValue();
}

bool saveSetting (int percent)
{
    if (! isStep (percent))
        return false;

    const auto file = settingsFile();
    // On a first save the folder may not exist yet, and the file could not be written into it.
    if (! file.getParentDirectory().createDirectory())
        return false;

    juce::PropertiesFile settings (file, settingsOptions());
    settings.setValue (settingKey, percent);
    return settings.save();
}
} // namespace window_zoom
