// The LV2 bundle as a host sees it: the labels of every list, and the values the plug-in
// announces to the host when it starts and after a restore.

#include "HostingSupport.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{
// Full predicate IRIs without angle brackets; objectsOf adds the brackets so they match the
// bracketed form sordi prints.
const juce::String lv2Core = "http://lv2plug.in/ns/lv2core#";
const juce::String rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
const juce::String rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";

// One N-Triples statement: the subject as printed (a bracketed IRI or a blank node label), the
// predicate and object after termText.
struct Triple
{
    juce::String subject, predicate, object;
};

// The lexical form of an N-Triples term: a literal without its quotes and datatype.
juce::String termText (const juce::String& term)
{
    // IRIs and blank node labels come back unchanged, angle brackets included.
    if (! term.startsWithChar ('"'))
        return term;
    // Keeps the text between the first and the last quote, so a datatype or language tag after the
    // literal is dropped: "0.5"^^<...#float> gives 0.5. Escaped quotes and backslashes are then
    // unescaped.
    return term.substring (1, term.lastIndexOfChar ('"')).replace ("\\\"", "\"").replace ("\\\\", "\\");
}

// dsp.ttl as the RDF tools read it (sordi turns it into one N-Triples line per statement),
// so the test does not share the build step's own reading of the file.
std::vector<Triple> readDspTriples()
{
    // The file URI is passed as the base, so relative IRIs in dsp.ttl resolve against the file
    // itself.
    const auto dsp = juce::File (TAVLO_LV2_PATH).getChildFile ("dsp.ttl");
    juce::ChildProcess sordi;
    // If sordi cannot start, this adds a failure and returns no triples, which the callers'
    // emptiness check then stops on.
    if (! sordi.start (
            juce::StringArray { TAVLO_SORDI_PATH, dsp.getFullPathName(), "file://" + dsp.getFullPathName() }))
    {
        ADD_FAILURE() << "cannot run " << TAVLO_SORDI_PATH;
        return {};
    }

    // The output is read before the wait, so sordi is never left blocked on a full pipe while the
    // test waits for it to exit.
    const auto output = sordi.readAllProcessOutput();
    sordi.waitForProcessToFinish (60000);
    // A non-zero exit is reported together with sordi's output, but whatever lines were read are
    // still parsed.
    EXPECT_EQ (sordi.getExitCode(), 0u) << output;

    std::vector<Triple> triples;
    for (auto line : juce::StringArray::fromLines (output))
    {
        line = line.trim();
        // Only statement lines count; blank lines and anything not ending in " ." are skipped.
        if (! line.endsWith (" ."))
            continue;
        // The subject runs to the first space, the predicate to the next, and the object takes all
        // the rest, so a literal with spaces stays whole: `_:b1 <...#label> "p0 ." .` gives _:b1,
        // <...#label> and p0 .
        line = line.dropLastCharacters (2);
        const auto subject = line.upToFirstOccurrenceOf (" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
        triples.push_back ({ subject,
                             termText (rest.upToFirstOccurrenceOf (" ", false, false)),
                             termText (rest.fromFirstOccurrenceOf (" ", false, false)) });
    }
    return triples;
}

// Linear scan returning every matching object in file order, duplicates kept, and empty when
// nothing matches; callers rely on the count to catch repeated or missing statements. The subject
// is compared exactly as passed, so callers give bracketed IRIs or blank node labels.
std::vector<juce::String>
    objectsOf (const std::vector<Triple>& triples, const juce::String& subject, const juce::String& predicate)
{
    std::vector<juce::String> result;
    for (const auto& t : triples)
        if (t.subject == subject && t.predicate == "<" + predicate + ">")
            result.push_back (t.object);
    return result;
}

// Records what the host heard about each of a hosted plug-in's parameters, by index.
struct HeardValues : private juce::AudioProcessorParameter::Listener
{
    // Listens from construction on, so only changes after this point are recorded; the processor
    // must outlive this object, because the destructor walks its parameters again.
    explicit HeardValues (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~HeardValues() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    // Keyed by host index; a later change to the same parameter overwrites, so only the last value
    // heard is kept.
    void parameterValueChanged (int index, float value) override { values[index] = value; }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessor& processor;
    std::map<int, float> values;
};

// One 512-sample block of silence with the output thrown away; the tests use it to give the hosted
// plug-in a processing call before they look at what the host heard.
void runOneBlock (juce::AudioProcessor& plugin) { renderThrough (plugin, silence (512), 512); }

// Every one of TAVLO's parameters, as the host names it (the host adds its own for the
// plug-in's enable port).
std::vector<juce::AudioProcessorParameter*> hostedParameters (juce::AudioProcessor& hosted)
{
    std::vector<juce::AudioProcessorParameter*> result;
    // Names come from a fresh in-process processor, so parameters the host adds itself are left
    // out, and the order follows the reference, so calls on two instances line up entry by entry.
    TAVLOAudioProcessor reference;
    for (auto* expected : reference.getParameters())
    {
        auto* parameter = findByName (hosted, expected->getName (100));
        EXPECT_NE (parameter, nullptr) << expected->getName (100);
        // A name that is not found is reported and skipped, so the result can be shorter than the
        // reference's list.
        if (parameter != nullptr)
            result.push_back (parameter);
    }
    return result;
}

void expectEveryParameterHeard (const HeardValues& heard, juce::AudioProcessor& hosted, const char* when)
{
    const auto parameters = hostedParameters (hosted);
    // A shortfall here means some name went unmatched, and it stops the check before the
    // per-parameter loop.
    ASSERT_EQ (parameters.size(), 26u);
    for (auto* parameter : parameters)
    {
        // Looked up by the host's index, because HeardValues keys by index; the value heard must
        // match the current value to within 1e-6.
        const auto it = heard.values.find (parameter->getParameterIndex());
        if (it == heard.values.end())
            ADD_FAILURE() << when << ": the host never heard " << parameter->getName (100);
        else
            EXPECT_NEAR (it->second, parameter->getValue(), 1.0e-6f) << when << ": " << parameter->getName (100);
    }
}
} // namespace

TEST (Lv2Bundle, EveryListLabelSitsAtItsChoiceInTheParametersOwnUnits)
{
    const auto triples = readDspTriples();
    ASSERT_FALSE (triples.empty());

    TAVLOAudioProcessor reference;
    int listsChecked = 0;

    for (auto* parameter : reference.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // Only discrete ranged parameters have scale points in the bundle; continuous ones are
        // skipped.
        if (ranged == nullptr || ! parameter->isDiscrete())
            continue;

        const auto subject = "<" JucePlugin_LV2URI ":" + ranged->getParameterID() + ">";
        SCOPED_TRACE (ranged->getParameterID().toStdString());

        const auto choices = parameter->getAllValueStrings();
        const auto minimum = objectsOf (triples, subject, lv2Core + "minimum");
        const auto maximum = objectsOf (triples, subject, lv2Core + "maximum");
        ASSERT_EQ (minimum.size(), 1u);
        ASSERT_EQ (maximum.size(), 1u);
        // The bundle's minimum and maximum must be the parameter's own range, not 0..1.
        EXPECT_FLOAT_EQ (minimum[0].getFloatValue(), ranged->getNormalisableRange().start);
        EXPECT_FLOAT_EQ (maximum[0].getFloatValue(), ranged->getNormalisableRange().end);

        std::map<juce::String, std::vector<float>> valuesByLabel;
        const auto points = objectsOf (triples, subject, lv2Core + "scalePoint");
        for (const auto& point : points)
        {
            const auto labels = objectsOf (triples, point, rdfsLabel);
            const auto values = objectsOf (triples, point, rdfValue);
            ASSERT_EQ (labels.size(), 1u);
            ASSERT_EQ (values.size(), 1u);
            // Grouped by label, so a label used twice shows up as two values and fails the size
            // check below.
            valuesByLabel[labels[0]].push_back (values[0].getFloatValue());
        }

        ASSERT_GE (choices.size(), 2);
        EXPECT_EQ ((int) points.size(), choices.size());
        for (int i = 0; i < choices.size(); ++i)
        {
            // Choice i sits at i/(n-1) normalised; for a linear range of 0 to 18 with 19 choices,
            // i = 11 gives 11/18 and converts back to 11.
            const float own = ranged->convertFrom0to1 ((float) i / (float) (choices.size() - 1));
            const auto& found = valuesByLabel[choices[i]];
            ASSERT_EQ (found.size(), 1u) << "label " << choices[i];
            EXPECT_FLOAT_EQ (found[0], own) << "label " << choices[i];
        }
        ++listsChecked;
    }

    EXPECT_EQ (listsChecked, 12); // each line's switch, note list and mode list
}

TEST (Lv2Host, ShowsEveryListEntryByItsLabel)
{
    auto plugin = loadPluginAt (Format::lv2, TAVLO_LV2_PATH);
    ASSERT_NE (plugin, nullptr);
    TAVLOAudioProcessor reference;

    int listsChecked = 0;
    for (auto* expected : reference.getParameters())
    {
        // Only choice parameters count here, so a discrete parameter of another type is skipped,
        // unlike the bundle test above.
        if (dynamic_cast<juce::AudioParameterChoice*> (expected) == nullptr)
            continue;

        auto* hosted = findByName (*plugin, expected->getName (100));
        ASSERT_NE (hosted, nullptr) << expected->getName (100);
        const auto choices = expected->getAllValueStrings();
        for (int i = 0; i < choices.size(); ++i)
        {
            // With three choices these are 0, 0.5 and 1.
            const float normalised = (float) i / (float) (choices.size() - 1);
            // Checked both ways: the value's text is the label, and the label parses back to the
            // value.
            EXPECT_EQ (hosted->getText (normalised, 100), choices[i]) << expected->getName (100);
            EXPECT_NEAR (hosted->getValueForText (choices[i]), normalised, 1.0e-6f) << expected->getName (100);
        }
        ++listsChecked;
    }
    EXPECT_EQ (listsChecked, 8);
}

TEST (Lv2Host, HearsEveryValueWhenThePluginStarts)
{
    auto plugin = loadPluginAt (Format::lv2, TAVLO_LV2_PATH);
    ASSERT_NE (plugin, nullptr);
    // Attached before prepare and the first block, so every value announced at start is caught.
    HeardValues heard (*plugin);

    plugin->setRateAndBufferSizeDetails (48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    runOneBlock (*plugin);

    expectEveryParameterHeard (heard, *plugin, "start");

    // The values heard are the plug-in's own defaults.
    TAVLOAudioProcessor reference;
    for (auto* expected : reference.getParameters())
    {
        auto* hosted = findByName (*plugin, expected->getName (100));
        ASSERT_NE (hosted, nullptr) << expected->getName (100);
        EXPECT_NEAR (hosted->getValue(), expected->getValue(), 1.0e-6f) << expected->getName (100);
    }

    // Announced once: a further block without changes tells the host nothing new.
    heard.values.clear();
    runOneBlock (*plugin);
    EXPECT_TRUE (heard.values.empty()) << heard.values.size() << " parameters announced again";
}

TEST (Lv2Host, HearsEveryValueAfterAStateRestore)
{
    auto source = loadPluginAt (Format::lv2, TAVLO_LV2_PATH);
    auto target = loadPluginAt (Format::lv2, TAVLO_LV2_PATH);
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);

    // Both instances get their start-up block before anything else, so the target's start-up
    // announcements are over before its listener is attached below.
    for (auto* plugin : { source.get(), target.get() })
    {
        plugin->setRateAndBufferSizeDetails (48000.0, 512);
        plugin->prepareToPlay (48000.0, 512);
        runOneBlock (*plugin);
    }

    // A few values moved; the rest stay at what the target already has.
    setByName (*source, "Delay 3 Note", 11.0f / 18.0f);
    setByName (*source, "Delay 2 Mode", 1.0f);
    setByName (*source, "Delay 1 Tone", 0.2f);
    setByName (*source, "Tempo Override BPM", 0.5f);
    runOneBlock (*source); // the host hands the new values to the plug-in

    juce::MemoryBlock state;
    // The state is taken after the block, so it holds the moved values.
    source->getStateInformation (state);

    // Attached only now, so what is heard comes from the restore alone.
    HeardValues heard (*target);
    target->setStateInformation (state.getData(), (int) state.getSize());
    runOneBlock (*target);

    expectEveryParameterHeard (heard, *target, "restore");
    const auto restored = hostedParameters (*target);
    const auto saved = hostedParameters (*source);
    ASSERT_EQ (restored.size(), saved.size());
    // Pairs line up because hostedParameters walks the reference in the same order for both
    // instances.
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_NEAR (restored[i]->getValue(), saved[i]->getValue(), 1.0e-6f) << saved[i]->getName (100);
    EXPECT_EQ (findByName (*target, "Delay 3 Note")->getCurrentValueAsText(), "1/8T");
    EXPECT_EQ (findByName (*target, "Delay 2 Mode")->getCurrentValueAsText(), "Offset");
}

namespace
{
// A dsp.ttl as the framework writes it: one list parameter with the given range and scale
// point values (labelled "p0 .", ... : a label that ends like a statement does not end one),
// a switch, and a continuous parameter.
std::string dspWith (const char* minimum, const char* maximum, const std::vector<std::string>& values)
{
    std::string ttl = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n\n"
                      "plug:list\n\ta lv2:Parameter ;\n\trdfs:label \"List\" ;\n\trdfs:range atom:Float ;\n"
                      "\tlv2:default 0 ;\n\tlv2:minimum ";
    // Each list label is "p<i> ." (for example "p0 ."), placed where a parser that ends statements
    // at " ." would cut it short.
    ttl += std::string (minimum) + " ;\n\tlv2:maximum " + maximum
           + "\t ;\n\tlv2:portProperty lv2:enumeration ;\n\tlv2:scalePoint ";
    // Nodes after the first are preceded by ", "; three values give three bracketed scale points.
    for (size_t i = 0; i < values.size(); ++i)
        ttl += std::string (i == 0 ? "" : ", ") + "[\n\t\trdfs:label \"p" + std::to_string (i)
               + " .\" ;\n\t\trdf:value " + values[i] + " ;\n\t]";
    // The switch and the continuous parameter follow unchanged in both input and expected text, so
    // the tool must leave them as they are.
    return ttl
           + " .\n\n"
             "plug:switch\n\ta lv2:Parameter ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1\t ;\n\tlv2:scalePoint [\n"
             "\t\trdfs:label \"Off\" ;\n\t\trdf:value 0 ;\n\t], [\n\t\trdfs:label \"On\" ;\n\t\trdf:value 1 ;\n\t] .\n\n"
             "plug:level\n\ta lv2:Parameter ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 0.95 .\n";
}

// The values 0, 1, ..., count - 1, each divided by `divisor`, as the framework prints them.
std::vector<std::string> steps (int count, double divisor)
{
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i)
    {
        std::ostringstream text;
        // Default stream formatting, six significant digits: steps (19, 18.0) gives "0",
        // "0.0555556", ... "1", and steps (3, 2.0) gives "0", "0.5", "1".
        text << static_cast<float> (i / divisor);
        values.push_back (text.str());
    }
    return values;
}
} // namespace

TEST (Lv2ScalePointsTool, RewritesOnlyNormalisedListsIntoTheirOwnUnits)
{
    struct Case
    {
        const char* what;
        std::string input, expected;
    };
    // By these cases, evenly spaced values in 0..1 are moved into the range (0.5 in -1..3 becomes
    // 1), while a 0..1 range, values already in their own units, or uneven spacing are left as
    // written.
    const Case cases[] = {
        { "normalised notes", dspWith ("0", "18", steps (19, 18.0)), dspWith ("0", "18", steps (19, 1.0)) },
        { "normalised modes", dspWith ("0", "2", { "0", "0.5", "1" }), dspWith ("0", "2", { "0", "1", "2" }) },
        { "shifted range", dspWith ("-1", "3", { "0", "0.5", "1" }), dspWith ("-1", "3", { "-1", "1", "3" }) },
        { "already in own units", dspWith ("0", "2", { "0", "1", "2" }), dspWith ("0", "2", { "0", "1", "2" }) },
        { "range 0..1", dspWith ("0", "1", { "0", "0.5", "1" }), dspWith ("0", "1", { "0", "0.5", "1" }) },
        { "uneven values", dspWith ("0", "4", { "0", "0.3", "1" }), dspWith ("0", "4", { "0", "0.3", "1" }) },
    };

    // One temporary file serves every case; each case overwrites it.
    const juce::TemporaryFile temporary ("dsp.ttl");
    const auto file = temporary.getFile();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Written with "\n" endings, so the file's text can be compared with the expected string
        // as is.
        ASSERT_TRUE (file.replaceWithText (c.input, false, false, "\n"));
        for (int run = 0; run < 2; ++run) // a second run finds nothing left to do
        {
            juce::ChildProcess tool;
            ASSERT_TRUE (tool.start (juce::StringArray { TAVLO_LV2_SCALEPOINTS_PATH, file.getFullPathName() }));
            const auto output = tool.readAllProcessOutput();
            tool.waitForProcessToFinish (60000);
            EXPECT_EQ (tool.getExitCode(), 0u) << output;
            // A whole-file comparison, so everything the tool does not rewrite must stay byte for
            // byte.
            EXPECT_EQ (file.loadFileAsString().toStdString(), c.expected);
        }
    }
}

TEST (Lv2ScalePointsTool, RefusesWhatItCannotReadAndLeavesTheFileAlone)
{
    const juce::TemporaryFile temporary ("dsp.ttl");
    const auto file = temporary.getFile();
    // "half" is not a number, so the list cannot be read.
    const auto broken = dspWith ("0", "2", { "0", "half", "1" });
    ASSERT_TRUE (file.replaceWithText (broken, false, false, "\n"));

    // A file the tool cannot read and a file that does not exist must both end with exit code 2
    // and a message carrying the tool's prefix.
    for (const auto& target : { file.getFullPathName(), file.getSiblingFile ("missing.ttl").getFullPathName() })
    {
        juce::ChildProcess tool;
        ASSERT_TRUE (tool.start (juce::StringArray { TAVLO_LV2_SCALEPOINTS_PATH, target }));
        const auto output = tool.readAllProcessOutput();
        tool.waitForProcessToFinish (60000);
        EXPECT_EQ (tool.getExitCode(), 2u) << target;
        EXPECT_TRUE (output.contains ("tavlo-lv2-scalepoints: ")) << output;
    }
    // After both refusals the unreadable file is still exactly as written.
    EXPECT_EQ (file.loadFileAsString().toStdString(), broken);
}
