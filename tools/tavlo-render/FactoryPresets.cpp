/*
 * Reads the factory preset data and puts a preset onto a processor. parseFactoryPresets turns the
 * JSON text into named lists of parameter texts, and factoryPresets parses the compiled-in data
 * once and keeps it for the rest of the program's life. The lookup and name functions only read
 * that kept list. applyFactoryPreset checks a whole preset against the processor's parameters
 * first, and only then hands its values to applySettings, which sets them.
 */
#include "FactoryPresets.h"

#include "RenderSession.h"

namespace tavlo
{
std::optional<std::vector<FactoryPreset>> parseFactoryPresets (const juce::String& json, juce::String& error)
{
    juce::var root;
    const auto parsed = juce::JSON::parse (json, root);
    if (parsed.failed())
    {
        error = "the preset data is not JSON: " + parsed.getErrorMessage();
        return std::nullopt;
    }

    // A missing "presets" property gives a void var, and getArray returns nullptr for anything
    // that is not an array, so a missing list and a list of the wrong type are both caught here.
    const auto* list = root.getProperty ("presets", {}).getArray();
    if (list == nullptr || list->isEmpty())
    {
        error = "the preset data has no \"presets\" list";
        return std::nullopt;
    }

    std::vector<FactoryPreset> presets;
    juce::StringArray names;
    for (const auto& entry : *list)
    {
        FactoryPreset preset;
        // Trimmed so that spaces around a name never reach the file name or the LV2 label.
        preset.name = entry.getProperty ("name", {}).toString().trim();

        // The name becomes a file name and a quoted LV2 label.
        if (preset.name.isEmpty() || preset.name.containsAnyOf ("/\\\"\n\r\t") || preset.name.startsWithChar ('.'))
        {
            error = "a preset has no usable name ('" + preset.name + "')";
            return std::nullopt;
        }
        // The comparison ignores letter case. findFactoryPreset also ignores case, so two names
        // such as "Warm" and "warm" would leave the second preset impossible to find.
        if (names.contains (preset.name, true))
        {
            error = "two presets are named '" + preset.name + "'";
            return std::nullopt;
        }
        names.add (preset.name);

        // nullptr when "values" is missing or is not a JSON object, for example a list.
        auto* values = entry.getProperty ("values", {}).getDynamicObject();
        if (values == nullptr)
        {
            error = "preset '" + preset.name + "' has no values";
            return std::nullopt;
        }
        for (const auto& property : values->getProperties())
        {
            // Numbers, strings and booleans pass and are kept as their text, which
            // parseParameterValue reads later; nested objects, lists and nulls are refused.
            if (property.value.isObject() || property.value.isArray() || property.value.isVoid())
            {
                error = "preset '" + preset.name + "': " + property.name.toString() + " is not a value";
                return std::nullopt;
            }
            // Kept in the order the JSON object lists them, which is the order applySettings sets
            // them in.
            preset.values.emplace_back (property.name.toString(), property.value.toString());
        }

        presets.push_back (std::move (preset));
    }

    return presets;
}

const std::vector<FactoryPreset>& factoryPresets()
{
    // The lambda runs only on the first call. Later calls return the same vector, so the pointers
    // that findFactoryPreset hands out stay valid for the program's life.
    static const std::vector<FactoryPreset> presets = []
    {
        juce::String error;
        auto parsed = parseFactoryPresets (juce::String::fromUTF8 (factoryPresetData()), error);
        jassert (parsed.has_value()); // the build checks the data before it compiles it in
        // When assertions are off, bad data leaves the program with no presets rather than
        // stopping it.
        return parsed.value_or (std::vector<FactoryPreset> {});
    }();
    return presets;
}

const FactoryPreset* findFactoryPreset (const juce::String& name)
{
    // Only the asked name is trimmed here; the preset names were already trimmed when they were
    // parsed.
    for (const auto& preset : factoryPresets())
        if (preset.name.equalsIgnoreCase (name.trim()))
            return &preset;
    return nullptr;
}

juce::StringArray factoryPresetNames()
{
    juce::StringArray names;
    for (const auto& preset : factoryPresets())
        names.add (preset.name);
    return names;
}

bool applyFactoryPreset (TAVLOAudioProcessor& processor, const FactoryPreset& preset, juce::String& error)
{
    // Every value is checked before the first one is set.
    juce::StringArray seen;
    // First pass: each entry must name a known parameter, other than the tempo override, no more
    // than once, with a text that parseParameterValue accepts. The parsed value is used only as a
    // check here and is thrown away.
    for (const auto& [id, text] : preset.values)
    {
        auto* parameter = processor.parameters.getParameter (id);
        const auto problem = parameter == nullptr                 ? "unknown parameter '" + id + "'"
                             : id == ParamIDs::TEMPO_OVERRIDE_BPM ? id + " is the user's, not a preset's"
                             : seen.contains (id)                 ? id + " is set twice"
                                                                  : juce::String();
        if (problem.isNotEmpty())
        {
            error = "preset '" + preset.name + "': " + problem;
            return false;
        }
        if (! parseParameterValue (*parameter, text, error))
        {
            error = "preset '" + preset.name + "': " + error;
            return false;
        }
        seen.add (id);
    }

    // Second pass: every parameter except the tempo override must have been named. Each parameter
    // is taken as a RangedAudioParameter to read its id.
    for (auto* parameter : processor.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter&> (*parameter).getParameterID();
        if (id != ParamIDs::TEMPO_OVERRIDE_BPM && ! seen.contains (id))
        {
            error = "preset '" + preset.name + "' sets no value for " + id;
            return false;
        }
    }

    // This is the only step that changes the processor. The values are parsed again and set in the
    // preset's order, after the same checks have already passed for all of them.
    return applySettings (processor, preset.values, error);
}
} // namespace tavlo
