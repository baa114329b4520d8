// WindowZoom: the window's size steps, and the per-user setting that remembers the chosen one.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace window_zoom
{
// The sizes offered, in percent of the window's designed size.
constexpr std::array<int, 5> steps { 100, 125, 150, 175, 200 };
constexpr int smallest = steps.front();
constexpr int largest = steps.back();

bool isStep (int percent) noexcept;

// The step nearest a size in percent (the lower one halfway between two).
int nearestStep (float percent) noexcept;

// The next step up or down from a size; the size itself at either end.
int stepAbove (float percent) noexcept;
int stepBelow (float percent) noexcept;

// The largest step, no larger than wanted, at which a window of designSize (at 100 %),
// scaled further by hostScale, fits into area; the smallest step when none fits.
int largestStepThatFits (int wanted, juce::Point<int> designSize, float hostScale, juce::Rectangle<int> area) noexcept;

// The per-user settings file: TAVLO/TAVLO.settings in the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config, on Linux; the system's usual place elsewhere).
juce::File settingsFile();

// The remembered size; 100 when the file is missing, unreadable, corrupt or holds no step.
int loadSetting();

// Remembers a size for every new window; false when it could not be written. Message
// thread only.
bool saveSetting (int percent);
} // namespace window_zoom
