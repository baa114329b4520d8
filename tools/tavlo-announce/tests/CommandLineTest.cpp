// The vendor's command line, run as its own process against both stores: every command,
// and bad input that must give a clear message, a non-zero exit and no change.

#include "TestDatabase.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// posix_spawn passes this environment on, so the child inherits the test's environment.
extern char** environ;

using namespace announce;
using announce_test::Backend;
using announce_test::TestDatabase;
using json = nlohmann::json;

namespace
{
// exitCode stays -1 when the program could not be started or did not exit normally.
struct ToolRun
{
    int exitCode = -1;
    std::string out, err;
};

// Runs the program with the arguments, its output collected through files.
ToolRun runTool (std::vector<std::string> arguments)
{
    // A random suffix keeps the output files of concurrent runs apart.
    const auto directory = std::filesystem::temp_directory_path();
    const auto suffix = announce_test::randomSuffix();
    const auto outPath = directory / ("tavlo-announce-out-" + suffix),
               errPath = directory / ("tavlo-announce-err-" + suffix);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Standard input is /dev/null, so a command that read input would see end of file rather than
    // wait. Output and errors go to fresh files that only the owner can read.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // The program path becomes argv[0]. argv holds pointers into `arguments`, which lives until
    // after the spawn.
    arguments.insert (arguments.begin(), TAVLO_ANNOUNCE_PATH);
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    ToolRun run;
    pid_t pid = 0;

    if (posix_spawn (&pid, TAVLO_ANNOUNCE_PATH, &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        // A child ended by a signal counts as -1, which no expected exit code matches.
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    posix_spawn_file_actions_destroy (&actions);

    // Reads a whole file, then deletes it.
    const auto slurp = [] (const std::filesystem::path& p)
    {
        std::ifstream file (p);
        std::stringstream text;
        text << file.rdbuf();
        std::filesystem::remove (p);
        return text.str();
    };

    run.out = slurp (outPath);
    run.err = slurp (errPath);
    return run;
}

class CommandLineTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override { ANNOUNCE_REQUIRE_DATABASE (database); }

    ToolRun tool (std::vector<std::string> arguments) const
    {
        // Puts --db and the test database right after the command word, so {"list"} runs as list
        // --db LOCATION.
        arguments.insert (arguments.begin() + 1, { "--db", database.location });
        return runTool (std::move (arguments));
    }

    // A complete add with every required option, each value derived from the id so that
    // announcements differ. The bad-input cases change or drop one option of it.
    std::vector<std::string> addArguments (const std::string& id) const
    {
        return { "add",
                 "--id",
                 id,
                 "--title",
                 "Title " + id,
                 "--message",
                 "Message " + id,
                 "--link-text",
                 "More",
                 "--link-url",
                 "https://tavlo.example/" + id,
                 "--plugin",
                 "tavlo" };
    }

    json listed() const
    {
        // Parsing without exceptions yields a discarded value for malformed output, so a bad
        // listing fails the comparisons instead of aborting the test.
        const auto run = tool ({ "list", "--json" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return json::parse (run.out, nullptr, false);
    }

    TestDatabase database { GetParam() };
};
} // namespace

TEST_P (CommandLineTest, AddListEndAndStats)
{
    auto add = addArguments ("spring");
    // The start carries a +01:00 offset and must come back in UTC as 08:30. The end is a date
    // alone, read as midnight UTC.
    add.insert (add.end(), { "--type", "offer", "--start", "2026-03-01T09:30:00+01:00", "--end", "2099-01-01" });
    const auto added = tool (add);
    ASSERT_EQ (added.exitCode, 0) << added.err;
    EXPECT_NE (added.out.find ("added spring"), std::string::npos);
    ASSERT_EQ (tool (addArguments ("plain")).exitCode, 0);

    auto list = listed();
    ASSERT_EQ (list.size(), 2u);
    // plain has no --start, so it starts now and sorts before spring's earlier start.
    EXPECT_EQ (list[0]["id"], "plain"); // no start: now, the newest
    EXPECT_EQ (list[1]["id"], "spring");
    EXPECT_EQ (list[1]["type"], "offer");
    EXPECT_EQ (list[1]["start"], "2026-03-01T08:30:00Z");
    EXPECT_EQ (list[1]["end"], "2099-01-01T00:00:00Z");
    EXPECT_EQ (list[0]["end"], nullptr);
    EXPECT_EQ (list[0]["live"], true);

    const auto table = tool ({ "list" });
    EXPECT_EQ (table.exitCode, 0);
    EXPECT_NE (table.out.find ("spring"), std::string::npos);

    // Counts made through the store show in both forms of stats.
    {
        // Counts go straight through the store, in their own scope so that the store is closed
        // before the tool runs again: 4 shown and 1 clicked on the second, 1 dismissed on the
        // fifth.
        const auto store = openStore (database.location);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE (store->count ("spring", Action::shown, "2026-03-02"));
        ASSERT_TRUE (store->count ("spring", Action::clicked, "2026-03-02"));
        ASSERT_TRUE (store->count ("spring", Action::dismissed, "2026-03-05"));
    }

    const auto stats = tool ({ "stats", "--json" });
    ASSERT_EQ (stats.exitCode, 0) << stats.err;
    // The click-through is 1 / 4 = 0.25. plain has shown nothing, so its rate is null rather than
    // zero.
    EXPECT_EQ (json::parse (stats.out), json::parse (R"([
        {"id": "plain", "shown": 0, "clicked": 0, "dismissed": 0, "click_through": null},
        {"id": "spring", "shown": 4, "clicked": 1, "dismissed": 1, "click_through": 0.25}])"));

    // A range starting on the third excludes the counts of the second and keeps the dismissal of
    // the fifth; with nothing shown, the rate is null. Index 1 is spring, since plain sorts first.
    const auto ranged = tool ({ "stats", "--from", "2026-03-03", "--to", "2026-03-31", "--json" });
    ASSERT_EQ (ranged.exitCode, 0) << ranged.err;
    EXPECT_EQ (json::parse (ranged.out)[1],
               json::parse (R"({"id": "spring", "shown": 0, "clicked": 0, "dismissed": 1, "click_through": null})"));

    const auto text = tool ({ "stats" });
    ASSERT_EQ (text.exitCode, 0);
    EXPECT_NE (text.out.find ("click-through"), std::string::npos);
    // The text form prints the same rate as a percentage with one decimal.
    EXPECT_NE (text.out.find ("25.0%"), std::string::npos);

    // Ending: once, and only what exists.
    EXPECT_EQ (tool ({ "end", "--id", "plain" }).exitCode, 0);
    // plain stays first in the list, now no longer live.
    EXPECT_EQ (listed()[0]["live"], false);

    const auto again = tool ({ "end", "--id", "plain" });
    // A refused operation exits with 1, while bad usage exits with 2, as in the cases below.
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_NE (again.err.find ("already ended"), std::string::npos);

    const auto missing = tool ({ "end", "--id", "nothing" });
    EXPECT_EQ (missing.exitCode, 1);
    EXPECT_NE (missing.err.find ("no announcement"), std::string::npos);
}

TEST_P (CommandLineTest, BadInputIsRefusedAndChangesNothing)
{
    ASSERT_EQ (tool (addArguments ("first")).exitCode, 0);
    const auto before = listed();

    // Returns a valid add for the id second with one option's value replaced, or with the option
    // appended when the add has none, as with --start.
    const auto with = [this] (const std::string& option, const std::string& value)
    {
        auto arguments = addArguments ("second");
        const auto it = std::find (arguments.begin(), arguments.end(), option);
        if (it != arguments.end())
            *(it + 1) = value;
        else
            arguments.insert (arguments.end(), { option, value });
        return arguments;
    };

    // Returns the add with an option and its value removed; the option must be one of those
    // addArguments gives.
    const auto without = [this] (const std::string& option)
    {
        auto arguments = addArguments ("second");
        const auto it = std::find (arguments.begin(), arguments.end(), option);
        arguments.erase (it, it + 2);
        return arguments;
    };

    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };

    // Exit code 2 marks a refused argument and 1 a refused operation, here the duplicate id. Each
    // expected message names the option at fault or states the reason.
    const Case cases[] = {
        { "duplicate id", addArguments ("first"), 1, "exists already" },
        { "ftp link", with ("--link-url", "ftp://tavlo.example/x"), 2, "--link-url" },
        { "script link", with ("--link-url", "javascript:alert(1)"), 2, "--link-url" },
        { "relative link", with ("--link-url", "/news"), 2, "--link-url" },
        { "link without host", with ("--link-url", "https://"), 2, "--link-url" },
        { "link with a space", with ("--link-url", "https://tavlo.example/a b"), 2, "--link-url" },
        { "id with a space", with ("--id", "two words"), 2, "--id" },
        { "overlong id", with ("--id", std::string (65, 'i')), 2, "--id" },
        { "empty title", with ("--title", ""), 2, "--title" },
        { "control character in message", with ("--message", "line\nbreak"), 2, "--message" },
        { "broken UTF-8", with ("--title", "caf\xc3"), 2, "--title" },
        { "not a time", with ("--start", "next monday"), 2, "--start" },
        { "impossible date", with ("--start", "2026-02-30"), 2, "--start" },
        { "end before start", with ("--end", "2000-01-01"), 2, "--end" },
        { "missing plugin", without ("--plugin"), 2, "--plugin" },
        { "missing link", without ("--link-url"), 2, "--link-url" },
        { "unknown option", with ("--colour", "red"), 2, "--colour" },
        { "option without value", { "end", "--id" }, 2, "needs a value" },
        { "unknown command", { "remove", "--id", "first" }, 2, "unknown command" },
        { "bad day", { "stats", "--from", "2026-13-01" }, 2, "--from" },
        { "range backwards", { "stats", "--from", "2026-03-02", "--to", "2026-03-01" }, 2, "--to" },
        { "token on the command line",
          { "serve", "--admin-token", "0123456789abcdef0123" },
          2,
          "never taken from the command line" },
        { "bad port", { "serve", "--port", "70000" }, 2, "--port" },
        { "no request time", { "serve", "--request-timeout", "0" }, 2, "--request-timeout" },
        { "request time in words", { "serve", "--request-timeout", "ten" }, 2, "--request-timeout" },
        { "request time finer than a millisecond", { "serve", "--request-timeout", "1.0005" }, 2, "--request-timeout" },
        { "request time with a bare point", { "serve", "--request-timeout", "1." }, 2, "--request-timeout" },
        { "negative database time", { "serve", "--db-timeout", "-1" }, 2, "--db-timeout" },
        { "no connections", { "serve", "--max-connections", "0" }, 2, "--max-connections" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = tool (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        // No case may print to standard output; its message goes only to standard error.
        EXPECT_TRUE (run.out.empty()) << run.out;
    }

    // Nothing a refused command did may show: the list must equal the one taken before the cases.
    EXPECT_EQ (listed(), before);
}

// Not run per backend: each store gets a location it cannot reach, and both must fail with exit
// code 1 and a message.
TEST (CommandLine, UnreachableDatabaseIsAnError)
{
    // The connect_timeout in the URL bounds how long the tool waits for the connection.
    const auto run = runTool ({ "list", "--db", "postgresql://nobody@127.0.0.1:1/none?connect_timeout=2" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("cannot connect"), std::string::npos) << run.err;

    // The directory does not exist, so SQLite cannot create the file and the open fails.
    const auto file = runTool ({ "list", "--db", "/nonexistent-directory/announcements.db" });
    EXPECT_EQ (file.exitCode, 1);
    EXPECT_NE (file.err.find ("cannot open"), std::string::npos) << file.err;
}

// Runs every CommandLineTest once for SQLite and once for PostgreSQL, naming each run through
// backendName.
INSTANTIATE_TEST_SUITE_P (Stores,
                          CommandLineTest,
                          ::testing::Values (Backend::sqlite, Backend::postgres),
                          announce_test::backendName);
