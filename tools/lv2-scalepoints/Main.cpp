// Puts the scale points of an LV2 bundle's dsp.ttl into each parameter's own units.
//
// The framework's LV2 generator of some versions writes a discrete parameter's range in the
// parameter's own units (a list of 19 notes: 0 to 18) but the values of its scale points
// normalised to 0..1 (0, 0.0555556, 0.111111, ...). A host that offers those labels as a
// list then maps them to the wrong values. Where every scale point of a parameter sits at
// i / (n - 1), to the printed precision, of a range other than 0..1, this tool rewrites point i to
// minimum + i * (maximum - minimum) / (n - 1), which is what newer versions write. Anything
// else is left byte for byte as it is, so running it twice, or on a correct file, changes
// nothing.
//
// Usage: tavlo-lv2-scalepoints BUNDLE.lv2|dsp.ttl
// Exit code 0 on success (rewritten or already right), 2 with a message on stderr when the
// file cannot be read, parsed or written.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
struct Failure
{
    std::string message;
};

std::string trim (const std::string& s)
{
    const auto first = s.find_first_not_of (" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of (" \t\r");
    return s.substr (first, last - first + 1);
}

bool startsWith (const std::string& s, const std::string& prefix) { return s.compare (0, prefix.size(), prefix) == 0; }

// The number after "key" on a line such as "\tlv2:maximum 18\t ;", with where it starts and
// how long it is; nothing if the line is not of that form.
struct NumberOnLine
{
    double value;
    std::size_t start;
    std::size_t length;
};

std::optional<NumberOnLine> numberAfter (const std::string& line, const std::string& key)
{
    const auto body = line.find_first_not_of (" \t");
    if (body == std::string::npos || line.compare (body, key.size(), key) != 0)
        return std::nullopt;

    auto start = body + key.size();
    if (start >= line.size() || (line[start] != ' ' && line[start] != '\t'))
        return std::nullopt;
    start = line.find_first_not_of (" \t", start);
    if (start == std::string::npos)
        return std::nullopt;

    auto end = line.find_first_of (" \t;", start);
    if (end == std::string::npos)
        end = line.size();

    // A statement's last line ends in " ." after the number.
    const auto token = line.substr (start, end - start);
    char* parsedEnd = nullptr;
    const double value = std::strtod (token.c_str(), &parsedEnd);
    if (token.empty() || parsedEnd != token.c_str() + token.size() || ! std::isfinite (value))
        throw Failure { "not a number in \"" + trim (line) + "\"" };

    return NumberOnLine { value, start, token.size() };
}

std::string formatNumber (double value)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << std::setprecision (7) << value;
    return out.str();
}

// Rewrites one statement (the lines of one subject) if it is a parameter whose scale points
// are normalised. Returns true if it changed anything.
bool rewriteStatement (std::vector<std::string>& lines, std::size_t first, std::size_t last)
{
    bool isParameter = false;
    for (auto i = first; i <= last && ! isParameter; ++i)
    {
        const auto text = trim (lines[i]);
        isParameter = startsWith (text, "a ") && text.find ("lv2:Parameter") != std::string::npos;
    }

    if (! isParameter)
        return false;

    std::optional<double> minimum, maximum;
    std::vector<std::size_t> valueLines;
    std::vector<NumberOnLine> values;

    for (auto i = first; i <= last; ++i)
    {
        const auto& line = lines[i];
        if (auto m = numberAfter (line, "lv2:minimum"))
            minimum = m->value;
        else if (auto n = numberAfter (line, "lv2:maximum"))
            maximum = n->value;
        else if (auto v = numberAfter (line, "rdf:value"))
        {
            valueLines.push_back (i);
            values.push_back (*v);
        }
    }

    const auto count = values.size();
    if (count < 2)
        return false;

    if (! minimum || ! maximum)
        throw Failure { "a parameter with scale points has no lv2:minimum or lv2:maximum (line "
                        + std::to_string (first + 1) + ")" };

    if (*minimum == 0.0 && *maximum == 1.0)
        return false; // normalised and own units are the same

    const auto steps = static_cast<double> (count - 1);
    for (std::size_t i = 0; i < count; ++i)
        if (std::abs (values[i].value - static_cast<double> (i) / steps) > 1.0e-5)
            return false; // already in the parameter's own units (or not evenly spread: left alone)

    for (std::size_t i = 0; i < count; ++i)
    {
        const double own = *minimum + (*maximum - *minimum) * static_cast<double> (i) / steps;
        lines[valueLines[i]].replace (values[i].start, values[i].length, formatNumber (own));
    }

    return true;
}

std::string resolvePath (const std::string& argument)
{
    struct stat info
    {
    };
    if (stat (argument.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
        return argument + "/dsp.ttl";
    return argument;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: tavlo-lv2-scalepoints BUNDLE.lv2|dsp.ttl\n";
        return 2;
    }

    const auto path = resolvePath (argv[1]);

    try
    {
        std::ifstream in (path, std::ios::binary);
        if (! in)
            throw Failure { "cannot read " + path };

        std::ostringstream content;
        content << in.rdbuf();
        if (in.bad())
            throw Failure { "cannot read " + path };
        in.close();

        // Split into lines; the last piece is whatever follows the final newline (usually
        // nothing), so joining them with newlines gives back the same bytes.
        std::vector<std::string> lines;
        const auto whole = content.str();
        for (std::size_t start = 0;;)
        {
            const auto end = whole.find ('\n', start);
            lines.push_back (whole.substr (start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }

        // Statements end with a line ending in " ." (the framework writes one subject each).
        std::size_t rewritten = 0, statementStart = 0;
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            const auto text = trim (lines[i]);
            if (text == "." || (text.size() >= 2 && text.compare (text.size() - 2, 2, " .") == 0))
            {
                if (rewriteStatement (lines, statementStart, i))
                    ++rewritten;
                statementStart = i + 1;
            }
        }

        if (rewritten == 0)
        {
            std::cout << path << ": scale points already in the parameters' own units\n";
            return 0;
        }

        // Written beside the file and then moved over it, so a failed write leaves it whole.
        const auto temporary = path + ".tmp";
        {
            std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
            for (std::size_t i = 0; i < lines.size(); ++i)
                out << lines[i] << (i + 1 < lines.size() ? "\n" : "");
            out.flush();
            if (! out)
                throw Failure { "cannot write " + temporary };
        }

        if (std::rename (temporary.c_str(), path.c_str()) != 0)
        {
            std::remove (temporary.c_str());
            throw Failure { "cannot replace " + path };
        }

        std::cout << path << ": scale points of " << rewritten << " parameters put into their own units\n";
        return 0;
    }
    catch (const Failure& failure)
    {
        std::cerr << "tavlo-lv2-scalepoints: " << failure.message << '\n';
        return 2;
    }
}
